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

    // The file as the whole FILES rule leaves it, read by readers: loaded,
    // planned and, where the plan changes it, written back. Gives the bytes
    // written, or the bytes unchanged when the plan is to change nothing;
    // *result, when given, takes the plan's result.
    std::string rewrite(const std::string& bytes, unsigned readers = ALL_READERS, int* result = nullptr)
    {
        int count = load(bytes);
        EXPECT_GE(count, 0);
        int planned = plan_files_change(store, count, readers, &plan);
        if (result != nullptr)
            *result = planned;
        if (planned != CHANGE_PLANNED)
            return bytes;
        apply_files_plan(store, count, &plan);
        TextFile file = open_text_file(PATH, "w");
        save_config(file, store, count, plan.insert_at, plan.value);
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
    FilesPlan plan = {};
};
