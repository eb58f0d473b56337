// Decoding of backup-listing pages, apart from the network: the pages a run
// reads when the since point's overlap lists 10,000 recorded versions again
// (200 pages of 50, as zorvane-devserver writes them), decoded over and over
// by the quick decoder and by the reference decoder, beside the bare parse of
// the same bytes by the parsers they stand on (simdjson's DOM parser, which
// the quick decoder uses, and nlohmann's, which the reference uses). The bare
// parses build no records: the distance to them is what the records cost.
//
// Each round decodes every page once with each contestant, one contestant
// after another, starting one further on each round so that none is always
// first; the figures are medians over the rounds, per page. The machine may
// be shared: compare the ratios of one run.
//
// Usage: listing_decode_bench [--rounds N] [--versions N]

#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/json_member.h"
#include "api/listing_fast_path.h"
#include "api/strict_json.h"
#include "api/wire_decoding.h"
#include "devserver/dev_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t per_page = 50;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "listing_decode_bench: %s\n", what.c_str());
    std::exit(1);
}

// Every listing page of a generated data set with `versions` versions, as
// the dev server answers them.
std::vector<std::string> listing_pages(std::uint32_t versions) {
    zv::devserver::Config config;
    zv::devserver::DataSetShape shape;
    shape.servers = 5;
    shape.apps_per_server = 4;
    shape.versions_per_day = 10;
    shape.days = std::max<std::uint32_t>(1, versions / (5 * 4 * 10));
    config.data = zv::devserver::generate_data_set(shape);
    auto server = zv::devserver::DevServer::start(config);
    if (!server) {
        fail(server.error());
    }
    httplib::Client client((*server)->base_url());
    const auto login = client.Post("/api/v1/desktop/auth/login",
                                   R"({"label":"bench","password":")" + config.password +
                                       R"(","username":")" + config.username + R"("})",
                                   "application/json");
    if (!login || login->status != 200) {
        fail("cannot sign in to the dev server");
    }
    const std::string token = nlohmann::json::parse(login->body)["data"]["token"];
    const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    std::vector<std::string> pages;
    const std::size_t count = (config.data.versions.size() + per_page - 1) / per_page;
    for (std::size_t page = 1; page <= count; ++page) {
        const auto answer = client.Get("/api/v1/desktop/backups?page=" + std::to_string(page) +
                                           "&per_page=" + std::to_string(per_page),
                                       headers);
        if (!answer || answer->status != 200) {
            fail("cannot list page " + std::to_string(page));
        }
        pages.push_back(answer->body);
    }
    return pages;
}

struct Contestant {
    const char* name;
    // Decodes one page; false when it could not (which ends the bench).
    std::function<bool(std::string&)> decode;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 40;
    std::uint32_t versions = 10'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--versions") {
            versions = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[i + 1])));
        } else {
            fail("unknown option " + option);
        }
    }
    std::vector<std::string> pages = listing_pages(versions);
    std::size_t bytes = 0;
    for (const std::string& page : pages) {
        bytes += page.size();
    }

    zv::ListingFastPath fast_path;
    simdjson::dom::parser simd_parser;
    std::size_t records = 0;  // kept, so that no decoding is optimised away
    std::vector<Contestant> contestants;
    contestants.push_back({"quick decoder (records)", [&](std::string& body) {
                               auto page = fast_path.decode(body, 1, per_page);
                               records += page ? page->versions.size() : 0;
                               return page.has_value();
                           }});
    contestants.push_back({"reference decoder (records)", [&](std::string& body) {
                               const auto value = zv::parse_json(body);
                               if (!value) {
                                   return false;
                               }
                               const nlohmann::json* data = zv::json_member(*value, "data");
                               const nlohmann::json* meta = zv::json_member(*value, "meta");
                               if (data == nullptr || meta == nullptr) {
                                   return false;
                               }
                               auto list = zv::decode_backup_versions(*data);
                               const zv::PageInfo info = zv::decode_page_info(*meta, 1, per_page);
                               records += list ? list->size() + info.pages : 0;
                               return list.has_value();
                           }});
    contestants.push_back({"simdjson DOM parse alone", [&](std::string& body) {
                               body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
                               simdjson::dom::element root;
                               const bool parsed =
                                   simd_parser.parse(body.data(), body.size(), false).get(root) ==
                                   simdjson::SUCCESS;
                               records += parsed ? 1 : 0;
                               return parsed;
                           }});
    contestants.push_back({"nlohmann parse alone", [&](std::string& body) {
                               const auto value = nlohmann::json::parse(body, nullptr, false);
                               records += value.is_discarded() ? 0 : value.size();
                               return !value.is_discarded();
                           }});

    // Per contestant, one figure per round, for all pages.
    std::vector<std::vector<double>> seconds(contestants.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < contestants.size(); ++c) {
            const std::size_t turn = (c + static_cast<std::size_t>(round)) % contestants.size();
            const Contestant& contestant = contestants[turn];
            const auto start = Clock::now();
            for (std::string& page : pages) {
                if (!contestant.decode(page)) {
                    fail(std::string{contestant.name} + " could not decode a page");
                }
            }
            seconds[turn].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }

    std::printf(
        "listing_decode_bench: %zu pages of %u versions (%.1f KiB a page), medians of %d "
        "rounds (%zu records read)\n",
        pages.size(), per_page,
        static_cast<double>(bytes) / 1024.0 / static_cast<double>(pages.size()), rounds, records);
    const double simd_floor = median(seconds[2]);
    const double nlohmann_floor = median(seconds[3]);
    for (std::size_t c = 0; c < contestants.size(); ++c) {
        const Contestant& contestant = contestants[c];
        const double taken = median(seconds[c]);
        const double per_page_us = taken / static_cast<double>(pages.size()) * 1e6;
        std::printf(
            "  %-28s %8.1f us a page  %7.1f MB/s  %5.2f x simdjson parse  %5.2f x nlohmann "
            "parse\n",
            contestant.name, per_page_us, static_cast<double>(bytes) / taken / 1e6,
            taken / simd_floor, taken / nlohmann_floor);
    }
    return 0;
}
