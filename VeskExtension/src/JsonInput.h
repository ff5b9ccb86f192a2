#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskExtension {

// Input that is not what the extension accepts; the text says where and why.
class InvalidInput : public std::runtime_error {
public:
    explicit InvalidInput(const std::string& reason) : std::runtime_error(reason) {}
};

// JSON from outside: at most `maxBytes` bytes and 32 levels of nesting (deeper documents would
// cost recursion when written back), valid UTF-8. Throws InvalidInput.
nlohmann::json parseJsonInput(const std::uint8_t* data, std::size_t size, std::size_t maxBytes);
inline nlohmann::json parseJsonInput(const std::vector<std::uint8_t>& bytes, std::size_t maxBytes)
{
    return parseJsonInput(bytes.data(), bytes.size(), maxBytes);
}

// Typed access that names the member in its failures.
const nlohmann::json& requireMember(const nlohmann::json& object, const char* name, const std::string& where);
std::string requireString(const nlohmann::json& value, const std::string& where, std::size_t maxLength);
bool requireBool(const nlohmann::json& value, const std::string& where);
std::uint64_t requireUnsigned(const nlohmann::json& value, const std::string& where, std::uint64_t maximum);
double requireNumber(const nlohmann::json& value, const std::string& where, double minimum, double maximum);
// Fails on a member that is not in `known`.
void rejectUnknownMembers(const nlohmann::json& object, std::initializer_list<const char*> known,
                          const std::string& where);

}  // namespace VeskExtension
