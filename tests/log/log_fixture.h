/*
 * Makes a new directory under /tmp the working directory for the life of a test object, and
 * deletes it with its contents afterwards.
 */
#pragma once

// Runs each test in a fresh empty directory, the store's scratch files' home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

struct scratch_directory : ::testing::Test {
    scratch_directory()
    {
        char pattern[] = "/tmp/kel_log_XXXXXX";
        dir = mkdtemp(pattern);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    ~scratch_directory() override
    {
        // Leaves the directory before deleting it, so that the process's working directory still
        // exists.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    size_t files_in_directory() const
    {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir)) {
            (void)e;
            n++;
        }
        return n;
    }
    std::filesystem::path dir, old;
};
