/*
 * Implements the to_json overloads by passing each record to record_json, so one shared writer
 * serves all four record types.
 */
#include "api/wire_records.h"

#include "api/record_json.h"

namespace zv {

nlohmann::ordered_json to_json(const ServerInfo& server) {
    return record_json(server);
}

nlohmann::ordered_json to_json(const StatsResponse& stats) {
    return record_json(stats);
}

nlohmann::ordered_json to_json(const UserInfo& user) {
    return record_json(user);
}

nlohmann::ordered_json to_json(const LoginResponse& login) {
    return record_json(login);
}

}  // namespace zv
