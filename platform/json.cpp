/*
 * Builds and writes nlohmann JSON: number() stores whole doubles as integers so that they print
 * without a fraction, array() copies registers, and dump() writes one compact line.
 */
#include "platform/json.h"

#include "platform/rounding.h"

#include <cmath>

namespace platform::json {

// 12.0 becomes the integer 12, and 12.5 stays a double. NaN and infinities become null, since JSON
// has no literal for them.
Value number(double value) {
    constexpr double kExactWhole = 9007199254740992.0; // 2^53: beyond it a double skips wholes
    if (std::isfinite(value) && platform::truncated(value) == value &&
        std::fabs(value) < kExactWhole)
        return static_cast<long long>(value);
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

Value array(const std::vector<std::uint16_t>& numbers) {
    Value result = Value::array();
    for (const std::uint16_t number : numbers)
        result.push_back(number);
    return result;
}

std::string dump(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace platform::json
