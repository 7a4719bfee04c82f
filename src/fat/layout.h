// The on-disk structures, by the names the FAT and MBR documents give their
// fields: each name is the field's byte offset in its structure. Fields are
// little-endian and read and written through get16/get32/put16/put32.
#pragma once

#include <stdint.h>

// The boot sector and its BIOS parameter block; BPB_* from BPB_FATSz32 on
// are FAT32's only.
enum BootSectorField {
    BS_jmpBoot = 0,
    BPB_BytsPerSec = 11,
    BPB_SecPerClus = 13,
    BPB_RsvdSecCnt = 14,
    BPB_NumFATs = 16,
    BPB_RootEntCnt = 17,
    BPB_TotSec16 = 19,
    BPB_Media = 21,
    BPB_FATSz16 = 22,
    BPB_TotSec32 = 32,
    BPB_FATSz32 = 36,
    BPB_RootClus = 44,
    BPB_FSInfo = 48,
    BS_Signature = 510      // 0x55 0xAA, in an MBR too
};

// A directory entry of 32 bytes.
enum DirectoryEntryField {
    DIR_Name = 0,           // 8 + 3 characters, padded with spaces
    DIR_Attr = 11,
    DIR_CrtTime = 14,
    DIR_CrtDate = 16,
    DIR_LstAccDate = 18,
    DIR_FstClusHI = 20,     // FAT32 only
    DIR_WrtTime = 22,
    DIR_WrtDate = 24,
    DIR_FstClusLO = 26,
    DIR_FileSize = 28,
    DIR_ENTRY_SIZE = 32
};

// The first byte of DIR_Name in an entry that holds no file.
const unsigned char DIR_FREE = 0xE5;    // deleted, and free
const unsigned char DIR_LAST = 0x00;    // free, and no entry after it is used

// DIR_Attr bits; a long-name entry has the four low bits all set.
enum {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME_ID = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
    ATTR_LONG_NAME = 0x0F
};

// FAT32's FSInfo sector: three signatures, the free cluster count and the
// cluster to start the next search for a free one at (each may be unknown).
enum FsInfoField {
    FSI_LeadSig = 0,
    FSI_StrucSig = 484,
    FSI_Free_Count = 488,
    FSI_Nxt_Free = 492,
    FSI_TrailSig = 508
};
const uint32_t FSI_LEAD_SIGNATURE = 0x41615252;
const uint32_t FSI_STRUCT_SIGNATURE = 0x61417272;
const uint32_t FSI_TRAIL_SIGNATURE = 0xAA550000;
const uint32_t FSI_UNKNOWN = 0xFFFFFFFF;

// The master boot record's partition table: four entries of 16 bytes.
enum PartitionTableField {
    MBR_PartitionTable = 446,
    MBR_PARTITION_ENTRY_SIZE = 16,
    PT_BootIndicator = 0,   // 0x00, or 0x80 for the active partition
    PT_SystemId = 4,
    PT_RelativeSectors = 8, // first sector, in 512-byte sectors
    PT_TotalSectors = 12
};

inline uint32_t get16(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0] | at[1] << 8);
}

inline uint32_t get32(const unsigned char* at)
{
    return get16(at) | get16(at + 2) << 16;
}

inline void put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

inline void put32(unsigned char* at, uint32_t value)
{
    put16(at, value);
    put16(at + 2, value >> 16);
}
