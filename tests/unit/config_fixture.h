// A fresh line store per case, filled from bytes through the fake's text file.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "config/files_rule.h"
#include "config/line_store.h"
#include "fake_platform.h"

class ConfigTest : public ::testing::Test {
protected:
    static constexpr const char* PATH = "C:\\CONFIG.SYS";

    void SetUp() override { fake::reset(); }

    void TearDown() override
    {
        if (store != nullptr)
            release_line_store(store);
    }

    // Loads bytes as CONFIG.SYS into a new, zero store. Gives load_config's result.
    int load(const std::string& bytes)
    {
        if (store != nullptr)
            release_line_store(store);
        store = create_line_store();
        fake::put_file(PATH, bytes);
        TextFile file = open_text_file(PATH, "r");
        int count = load_config(file, store);
        close_file(file);
        return count;
    }

    // The bytes slot i holds, zero bytes included.
    std::string slot_text(int i) const
    {
        return std::string(store->slot[i], store->length[i]);
    }

    // The file as the whole FILES rule leaves it: loaded, searched, checked
    // and written back, whether or not the run would write it.
    std::string rewrite(const std::string& bytes)
    {
        int count = load(bytes);
        EXPECT_GE(count, 0);
        int files_index = find_files_line(store, count);
        if (files_index >= 0)
            check_files_line(store->slot[files_index], line_copy);
        TextFile file = open_text_file(PATH, "w");
        save_config(file, store, count, files_index);
        EXPECT_EQ(1, close_file(file));
        return fake::file_bytes(PATH);
    }

    // n lines of text, each ended by CR LF.
    static std::string lines(int n)
    {
        std::string text;
        for (int i = 0; i < n; i++)
            text += "REM line " + std::to_string(i) + "\r\n";
        return text;
    }

    LineStore* store = nullptr;
    char line_copy[WORK_BUFFER_SIZE] = {};
};
