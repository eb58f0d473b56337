#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace zv::testing {

// The steps of the disk a FaultyEnv counts, and can make fail.
enum class DiskStep {
    write,            // OpenFile::write_all, write_all_at (a duplicate's too)
    flush,            // OpenFile::flush, Folder::flush, Folder::flush_file_system
    rename,           // Folder::rename_into (and rename)
    folder_open,      // Env::open_folder, Folder::open_child
    file_create,      // Folder::create_file
    private_folders,  // Env::make_private_folders (the store's folder)
    space_query,      // Env::disk_space
    remove,           // Folder::remove, Folder::remove_empty_folder
};

// An Env that takes every step on another one (the machine's, by default) and
// fails the steps a test names, the way a full, broken or locked-down disk
// fails them: the Nth write, flush, rename or folder open gives ENOSPC, EIO,
// EACCES or any other code without reaching the disk. It can also run an
// action just before a step (to change the disk under a run at that moment),
// and move its wall clock.
//
// Steps are counted per kind, from the moment a fault is armed: "the 2nd
// rename" is the second one taken after fail_nth() was called. Every folder
// and file it gives counts and fails with it, duplicates of files included.
// Thread-safe (a run takes steps on several threads); it must outlive every
// folder and file it gave.
class FaultyEnv final : public Env {
  public:
    explicit FaultyEnv(const Env& real = system_env());
    ~FaultyEnv() override;
    FaultyEnv(const FaultyEnv&) = delete;
    FaultyEnv& operator=(const FaultyEnv&) = delete;
    FaultyEnv(FaultyEnv&&) = delete;
    FaultyEnv& operator=(FaultyEnv&&) = delete;

    // The `nth` step of `step` from now on (1: the next one) fails with
    // `error`; the steps before and after it are taken.
    void fail_nth(DiskStep step, std::uint64_t nth, std::errc error);
    // The `nth` step of `step` from now on and every one after it fail with
    // `error` (a disk that stays full).
    void fail_from(DiskStep step, std::uint64_t nth, std::errc error);
    // Runs `action` on the thread that takes it, just before the `nth` step of
    // `step` from now on; then the step is taken (or fails as armed).
    void before(DiskStep step, std::uint64_t nth, std::function<void()> action);
    // Drops every armed fault and action; counting goes on.
    void heal();
    // The steps of `step` taken so far, the failed ones included.
    [[nodiscard]] std::uint64_t taken(DiskStep step) const;
    // Moves the wall clock (now()) by `offset` from the real one's.
    void shift_clock(std::chrono::system_clock::duration offset);
    // From now on disk_space() answers `space` for any path, less every byte
    // written through this Env's files after this call, as a file system that
    // only fills (removed files give nothing back). nullopt: the real answer
    // again. An armed space_query fault still fails the call first.
    void set_disk_space(std::optional<DiskSpace> space);

    // Env
    [[nodiscard]] std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
        const std::string& path, bool create) const override;
    [[nodiscard]] std::expected<void, std::string> make_private_folders(
        const std::string& path) const override;
    [[nodiscard]] std::expected<void, std::error_code> create_private_file(
        const std::string& path) const override;
    void make_file_private(const std::string& path) const override;
    [[nodiscard]] std::expected<DiskSpace, std::error_code> disk_space(
        const std::string& path) const override;
    [[nodiscard]] std::chrono::system_clock::time_point now() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
    void sleep_for(std::chrono::steady_clock::duration duration) const override;

    // The counting and failing behind the folders and files it gives.
    class Steps;

  private:
    const Env& real_;
    std::shared_ptr<Steps> steps_;
};

}  // namespace zv::testing
