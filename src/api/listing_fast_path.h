#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/wire_records.h"

namespace zv {

// A quick decoder of successful backup-listing answers, for the run that pages
// through thousands of versions: a validating SIMD JSON parser (simdjson) and
// no intermediate document of nlohmann's, several times faster than the
// reference decoder (parse_json + decode_backup_versions + decode_page_info).
//
// It decides only answers it can decide exactly as the reference does, and
// gives nothing otherwise: anything that is not a well-formed listing whose
// every version fits its record (the body is not JSON, `data` is missing or not
// an array, a member is missing, of the wrong type, a negative number...), and
// the forms on which the two parsers could differ (the number -0, integers
// beyond 64 bits). Then the caller runs the reference decoder, which gives the
// exact text. Whenever it gives a page, the reference gives the same page: a
// repeated member keeps its last value, unknown members are skipped, integers
// are non-negative integer literals, texts are strings. Thread-safe.
class ListingFastPath {
  public:
    ListingFastPath();
    ~ListingFastPath();
    ListingFastPath(const ListingFastPath&) = delete;
    ListingFastPath& operator=(const ListingFastPath&) = delete;

    // `body` may be grown (not changed) to give the parser its padding.
    [[nodiscard]] std::optional<BackupPage> decode(std::string& body, std::uint32_t page,
                                                   std::uint32_t per_page);

  private:
    struct Parser;
    std::unique_ptr<Parser> take_parser();
    void give_back(std::unique_ptr<Parser> parser);

    // Guarded by mutex_: parsers not in use (each keeps its buffers between calls).
    std::mutex mutex_;
    std::vector<std::unique_ptr<Parser>> idle_;
};

}  // namespace zv
