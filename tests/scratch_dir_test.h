/*
 * Test fixture whose SetUp and TearDown bracket each test with a directory named after suite, test
 * and process id, so test processes running at once do not share one. Derived tests build paths in
 * it as strings.
 */
#pragma once

// A scratch directory of its own per test, removed afterwards, with helpers to put files in it
// and read them back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnfold {

class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("tarnfold-" + std::string(info->test_suite_name()) + "-" +
                std::string(info->name()) + "-" + std::to_string(::getpid()));
        // A killed earlier process with the same id may have left files here.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& dir() const { return dir_; }

    std::string put(const std::string& name, const std::string& content) const {
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the caller gets the path.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace tarnfold
