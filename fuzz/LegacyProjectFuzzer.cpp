// Release 1.3 project documents through the legacy provider and every answer a recall asks of it.
// It may refuse a document only with ProjectStoreRecallException, the JSON library's type errors, the
// tree's missing-node error or a number or date that does not read; never crash.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <nlohmann/json.hpp>

#include "Logger.h"
#include "ProjectStoreRecallException.h"
#include "TovaXMLProjectDataProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        Common::setLogLevel(Common::LogLevel::Fatal);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        TVAL::TovaXMLProjectDataProvider provider(text);
        provider.getHeader();
        for (const auto& name : provider.getComponentNames()) {
            const auto settings = provider.getComponentSettings(name);
            // The layer's data must be JSON the layer can read back.
            (void)nlohmann::json::parse(settings.begin(), settings.end());
        }
        for (const auto& device : provider.getDevices()) {
            const auto record = provider.getDeviceSettings(device);
            if (record.size() < 4) std::abort();
            const std::uint32_t offset = record[0] | (record[1] << 8) | (record[2] << 16) |
                                         (static_cast<std::uint32_t>(record[3]) << 24);
            if (offset > record.size()) std::abort();
        }
    } catch (const Common::ProjectStoreRecallException&) {
    } catch (const nlohmann::json::type_error&) {
    } catch (const boost::property_tree::ptree_bad_path&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
