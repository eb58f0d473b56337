/*
 * Wraps a real Env so that tests can make a chosen disk operation fail, run code just before it,
 * shift the wall clock or fake the free space. FaultyEnv hands out folders and files in wrappers
 * that share its Steps object. Before an operation of a counted kind, a wrapper calls take(),
 * which counts it, runs the actions due and gives the error to return in place of the real call.
 * Operations without a step go straight to the real object.
 */
#include "support/faulty_env.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zv::testing {

// The state shared by a FaultyEnv and the folders and files opened through it. They hold it by
// shared_ptr, so a file may outlive the environment that opened it. Calls can come from several
// threads, so the members are read and changed under mutex_.
class FaultyEnv::Steps {
  public:
    // Counts one step of `step`, runs the actions due before it, and gives the
    // error it is to fail with, if any.
    [[nodiscard]] std::optional<std::error_code> take(DiskStep step) {
        // Due actions are moved out under the lock and run after it is released. An action may
        // itself arm a fault, heal or use a wrapped file, and these lock the same mutex, which is
        // not recursive.
        std::vector<std::function<void()>> due;
        std::optional<std::error_code> failure;
        {
            const std::lock_guard lock(mutex_);
            // Counts from 1 and includes steps that are made to fail, so a retry after a failure
            // is the next number.
            const std::uint64_t count = ++taken_[index(step)];
            for (auto action = actions_.begin(); action != actions_.end();) {
                if (action->step == step && action->at == count) {
                    due.push_back(std::move(action->action));
                    // An action runs once. erase gives the following element, so the loop advances
                    // only in the other branch.
                    action = actions_.erase(action);
                } else {
                    ++action;
                }
            }
            // Faults stay in the list after they strike. One for a single step can't match again
            // because the count only grows, while one set onwards keeps matching until heal(). If
            // several match, the one armed last gives the error.
            for (const Fault& fault : faults_) {
                if (fault.step == step &&
                    (count == fault.at || (fault.onwards && count > fault.at))) {
                    failure = std::make_error_code(fault.error);
                }
            }
        }
        // The failure is already decided here, so an action that calls heal() spares later steps
        // but not this one. Actions run even when the step is going to fail.
        for (const auto& action : due) {
            action();
        }
        return failure;
    }

    // nth is relative to the moment of arming, and 1 means the next step. With 3 writes taken, nth
    // 2 is stored as 5, so the next write passes and the one after it fails.
    void arm(DiskStep step, std::uint64_t nth, bool onwards, std::errc error) {
        const std::lock_guard lock(mutex_);
        faults_.push_back(Fault{step, taken_[index(step)] + nth, onwards, error});
    }

    // Counts nth the same way as the faults do, so an action and a fault armed together with the
    // same nth meet at the same step: the action runs, then the step fails.
    void arm(DiskStep step, std::uint64_t nth, std::function<void()> action) {
        const std::lock_guard lock(mutex_);
        actions_.push_back(Action{step, taken_[index(step)] + nth, std::move(action)});
    }

    // Drops armed faults and actions only. The counts go on from where they are, and the clock
    // shift and fake disk space stay in force.
    void heal() {
        const std::lock_guard lock(mutex_);
        faults_.clear();
        actions_.clear();
    }

    [[nodiscard]] std::uint64_t taken(DiskStep step) const {
        const std::lock_guard lock(mutex_);
        return taken_[index(step)];
    }

    // Replaces the previous shift instead of adding to it, so a zero offset brings back the real
    // time.
    void shift_clock(std::chrono::system_clock::duration offset) {
        const std::lock_guard lock(mutex_);
        shift_ = offset;
    }

    [[nodiscard]] std::chrono::system_clock::duration clock_shift() const {
        const std::lock_guard lock(mutex_);
        return shift_;
    }

    void set_disk_space(std::optional<DiskSpace> space) {
        const std::lock_guard lock(mutex_);
        disk_space_ = space;
    }

    // Counts `bytes` written against the fake free space, if one is set.
    void wrote(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        if (disk_space_) {
            // Takes off no more than is left, so the figure stops at 0: with 10 available, a write
            // of 25 leaves 0, not a wrapped-around number. Running out does not make the write
            // fail; a test that wants that arms a write fault as well.
            disk_space_->available -= std::min<std::uint64_t>(disk_space_->available, bytes);
        }
    }

    [[nodiscard]] std::optional<DiskSpace> disk_space() const {
        const std::lock_guard lock(mutex_);
        return disk_space_;
    }

  private:
    struct Fault {
        DiskStep step;
        std::uint64_t at;  // counted from the first step of its kind
        bool onwards;
        std::errc error;
    };
    struct Action {
        DiskStep step;
        std::uint64_t at;
        std::function<void()> action;
    };

    // Turns a step into its place in taken_. That array has room up to DiskStep::remove, so remove
    // must stay the enumerator with the highest value; a step placed after it would index past the
    // end.
    static std::size_t index(DiskStep step) { return static_cast<std::size_t>(step); }

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::array<std::uint64_t, static_cast<std::size_t>(DiskStep::remove) + 1> taken_{};
    std::vector<Fault> faults_;
    std::vector<Action> actions_;
    std::chrono::system_clock::duration shift_{};
    std::optional<DiskSpace> disk_space_;  // null: the real Env answers
};

namespace {

using Steps = FaultyEnv::Steps;

// A file of the real Env whose writes and flushes are counted first.
class FaultyFile final : public OpenFile {
  public:
    FaultyFile(std::unique_ptr<OpenFile> inner, std::shared_ptr<Steps> steps)
        : inner_(std::move(inner)), steps_(std::move(steps)) {}

    // The failure is checked first, so a write that is made to fail leaves the file untouched and
    // uses none of the fake space. Nothing is written in part.
    std::expected<void, std::error_code> write_all(std::string_view bytes) override {
        if (auto failure = steps_->take(DiskStep::write)) {
            return std::unexpected(*failure);
        }
        steps_->wrote(bytes.size());
        return inner_->write_all(bytes);
    }
    std::expected<void, std::error_code> write_all_at(std::uint64_t offset,
                                                      std::string_view bytes) override {
        // Shares one count with write_all, so the nth write may be of either kind. The bytes are
        // charged to the fake space in full, even where they overwrite old content.
        if (auto failure = steps_->take(DiskStep::write)) {
            return std::unexpected(*failure);
        }
        steps_->wrote(bytes.size());
        return inner_->write_all_at(offset, bytes);
    }
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<char> buffer) override {
        return inner_->read_at(offset, buffer);
    }
    std::expected<void, std::error_code> truncate(std::uint64_t length) override {
        return inner_->truncate(length);
    }
    std::expected<void, std::error_code> seek(std::uint64_t offset) override {
        return inner_->seek(offset);
    }
    std::expected<void, std::error_code> flush() override {
        // Files and folders count their flushes together, so a test that aims at the nth flush has
        // to count both.
        if (auto failure = steps_->take(DiskStep::flush)) {
            return std::unexpected(*failure);
        }
        return inner_->flush();
    }
    void start_writeback(std::uint64_t offset, std::uint64_t length) override {
        inner_->start_writeback(offset, length);
    }
    void finish_writeback(std::uint64_t offset, std::uint64_t length) override {
        inner_->finish_writeback(offset, length);
    }
    std::expected<void, std::error_code> set_direct(bool on) override {
        return inner_->set_direct(on);
    }
    std::expected<std::unique_ptr<OpenFile>, std::error_code> duplicate() const override {
        auto copy = inner_->duplicate();
        if (!copy) {
            return std::unexpected(copy.error());
        }
        // The copy gets the same Steps, so writes through it are counted, and can fail, like those
        // through the original.
        return std::make_unique<FaultyFile>(std::move(*copy), steps_);
    }
    std::expected<void, std::error_code> try_lock() override { return inner_->try_lock(); }
    std::optional<FileIdentity> identity() const override { return inner_->identity(); }
    std::optional<std::string> attribute(const char* name) const override {
        return inner_->attribute(name);
    }
    bool set_attribute(const char* name, std::string_view value) override {
        return inner_->set_attribute(name, value);
    }
    void remove_attribute(const char* name) override { inner_->remove_attribute(name); }
    std::expected<void, std::error_code> close() override { return inner_->close(); }
    bool is_open() const override { return inner_->is_open(); }

  private:
    const std::unique_ptr<OpenFile> inner_;
    const std::shared_ptr<Steps> steps_;
};

std::expected<std::unique_ptr<OpenFile>, std::error_code> wrap_file(
    std::expected<std::unique_ptr<OpenFile>, std::error_code> file,
    const std::shared_ptr<Steps>& steps) {
    // A real error passes through as it is; only an opened file is wrapped.
    if (!file) {
        return file;
    }
    return std::make_unique<FaultyFile>(std::move(*file), steps);
}

// A folder of the real Env whose opens, creations, renames and flushes are
// counted first.
class FaultyFolder final : public Folder {
  public:
    FaultyFolder(std::unique_ptr<Folder> inner, std::shared_ptr<Steps> steps)
        : inner_(std::move(inner)), steps_(std::move(steps)) {}

    // Used for folders opened by path and for those opened from another folder, so whatever is
    // reached through the environment stays under the same counts.
    static std::expected<std::unique_ptr<Folder>, std::error_code> wrap_folder(
        std::expected<std::unique_ptr<Folder>, std::error_code> folder,
        const std::shared_ptr<Steps>& steps) {
        if (!folder) {
            return folder;
        }
        return std::make_unique<FaultyFolder>(std::move(*folder), steps);
    }

    std::expected<std::unique_ptr<Folder>, std::error_code> open_child(std::string_view name,
                                                                       bool create) const override {
        // Counted together with FaultyEnv::open_folder. A failure here comes before the real call,
        // so nothing is created even if create is true.
        if (auto failure = steps_->take(DiskStep::folder_open)) {
            return std::unexpected(*failure);
        }
        return wrap_folder(inner_->open_child(name, create), steps_);
    }
    std::expected<std::unique_ptr<OpenFile>, std::error_code> create_file(
        std::string_view name) const override {
        if (auto failure = steps_->take(DiskStep::file_create)) {
            return std::unexpected(*failure);
        }
        return wrap_file(inner_->create_file(name), steps_);
    }
    std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
        std::string_view name) const override {
        // Opening an existing file is not a counted step, but the file is wrapped so that its
        // later writes and flushes are.
        return wrap_file(inner_->open_file(name), steps_);
    }
    EntryKind kind_of(std::string_view name) const override { return inner_->kind_of(name); }
    std::optional<std::uint64_t> mount() const override { return inner_->mount(); }
    std::optional<FileIdentity> identity_of(std::string_view name) const override {
        return inner_->identity_of(name);
    }
    std::vector<std::pair<std::string, EntryKind>> entries() const override {
        return inner_->entries();
    }
    std::expected<void, std::error_code> remove(std::string_view name) const override {
        if (auto failure = steps_->take(DiskStep::remove)) {
            return std::unexpected(*failure);
        }
        return inner_->remove(name);
    }
    std::expected<void, std::error_code> remove_empty_folder(std::string_view name) const override {
        // Removing an empty folder and removing a file share one count.
        if (auto failure = steps_->take(DiskStep::remove)) {
            return std::unexpected(*failure);
        }
        return inner_->remove_empty_folder(name);
    }
    std::expected<void, std::error_code> rename_into(std::string_view from,
                                                     const Folder& destination,
                                                     std::string_view to) const override {
        if (auto failure = steps_->take(DiskStep::rename)) {
            return std::unexpected(*failure);
        }
        // The real folder has to be given the real destination, not its wrapper, so the wrapper is
        // opened up here. A destination that is not a FaultyFolder has no inner folder to pass on
        // and is answered like a move to another device. By then the rename has been counted.
        const auto* ours = dynamic_cast<const FaultyFolder*>(&destination);
        if (ours == nullptr) {
            return std::unexpected(std::make_error_code(std::errc::cross_device_link));
        }
        return inner_->rename_into(from, *ours->inner_, to);
    }
    std::expected<void, std::error_code> make_private() const override {
        return inner_->make_private();
    }
    std::expected<void, std::error_code> flush() const override {
        if (auto failure = steps_->take(DiskStep::flush)) {
            return std::unexpected(*failure);
        }
        return inner_->flush();
    }
    std::expected<void, std::error_code> flush_file_system() const override {
        // Counts as a flush like flush() does, so a fault meant for one may strike the other,
        // depending on their order.
        if (auto failure = steps_->take(DiskStep::flush)) {
            return std::unexpected(*failure);
        }
        return inner_->flush_file_system();
    }

  private:
    const std::unique_ptr<Folder> inner_;
    const std::shared_ptr<Steps> steps_;
};

}  // namespace

FaultyEnv::FaultyEnv(const Env& real) : real_(real), steps_(std::make_shared<Steps>()) {}

FaultyEnv::~FaultyEnv() = default;

void FaultyEnv::fail_nth(DiskStep step, std::uint64_t nth, std::errc error) {
    steps_->arm(step, nth, false, error);
}

void FaultyEnv::fail_from(DiskStep step, std::uint64_t nth, std::errc error) {
    steps_->arm(step, nth, true, error);
}

void FaultyEnv::before(DiskStep step, std::uint64_t nth, std::function<void()> action) {
    steps_->arm(step, nth, std::move(action));
}

void FaultyEnv::heal() {
    steps_->heal();
}

std::uint64_t FaultyEnv::taken(DiskStep step) const {
    return steps_->taken(step);
}

void FaultyEnv::shift_clock(std::chrono::system_clock::duration offset) {
    steps_->shift_clock(offset);
}

void FaultyEnv::set_disk_space(std::optional<DiskSpace> space) {
    steps_->set_disk_space(space);
}

std::expected<std::unique_ptr<Folder>, std::error_code> FaultyEnv::open_folder(
    const std::string& path, bool create) const {
    // Counts the call once, however many folders the path names.
    if (auto failure = steps_->take(DiskStep::folder_open)) {
        return std::unexpected(*failure);
    }
    return FaultyFolder::wrap_folder(real_.open_folder(path, create), steps_);
}

std::expected<void, std::string> FaultyEnv::make_private_folders(const std::string& path) const {
    if (auto failure = steps_->take(DiskStep::private_folders)) {
        // This call reports its errors as text, so the armed code is turned into its message.
        return std::unexpected(failure->message());
    }
    return real_.make_private_folders(path);
}

std::expected<void, std::error_code> FaultyEnv::create_private_file(const std::string& path) const {
    return real_.create_private_file(path);
}

void FaultyEnv::make_file_private(const std::string& path) const {
    real_.make_file_private(path);
}

std::expected<DiskSpace, std::error_code> FaultyEnv::disk_space(const std::string& path) const {
    // The query is counted before the fake figure is looked at, so an armed failure wins over it.
    // The fake figure is the same for whatever path is asked, and shrinks as wrapped files are
    // written.
    if (auto failure = steps_->take(DiskStep::space_query)) {
        return std::unexpected(*failure);
    }
    if (auto fake = steps_->disk_space()) {
        return *fake;
    }
    return real_.disk_space(path);
}

std::chrono::system_clock::time_point FaultyEnv::now() const {
    // Only the wall clock is shifted. steady_now() and sleep_for() stay real, so a test can move
    // the date without changing how long waits and timeouts take.
    return real_.now() + steps_->clock_shift();
}

std::chrono::steady_clock::time_point FaultyEnv::steady_now() const {
    return real_.steady_now();
}

void FaultyEnv::sleep_for(std::chrono::steady_clock::duration duration) const {
    real_.sleep_for(duration);
}

}  // namespace zv::testing
