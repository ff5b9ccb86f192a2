/*
 * Builds a visitor's JSON value by running its write into a value writer bound to context.
 */
#include "ISerializationVisitor.h"

#include "JsonValueWriter.h"

namespace Serialization {

nlohmann::json ISerializationVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    JsonValueWriter out(context);
    write(out, object);
    return out.take();
}

}  // namespace Serialization
