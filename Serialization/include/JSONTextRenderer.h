#pragma once

#include <memory>
#include <string>

#include "IJSONObject.h"

namespace Serialization {

class JsonTextWriter;

// Renders model objects straight to compact JSON text, without building JSON values: the bytes that
// dumping JSONSerializer's value of each object gives (non-ASCII as UTF-8, invalid sequences
// replaced). Meant for large answers such as a device's whole object tree. Throws what
// JSONSerializer::visit throws; after a failed render the text is incomplete. Not shared between
// threads.
class JSONTextRenderer {
public:
    JSONTextRenderer();
    ~JSONTextRenderer();
    JSONTextRenderer(const JSONTextRenderer&) = delete;
    JSONTextRenderer& operator=(const JSONTextRenderer&) = delete;

    // Appends the rendering of `object`; inside an array as its next element.
    void render(Common::IJSONObject& object);
    void beginArray();
    void endArray();

    // The text so far; the renderer starts again empty.
    std::string takeText();

private:
    std::unique_ptr<JsonTextWriter> writer_;
};

}  // namespace Serialization
