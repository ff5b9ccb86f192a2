/*
 * Renders objects straight to compact JSON text through one text writer; beginArray and endArray
 * let a caller wrap several renderings in one array.
 */
#include "JSONTextRenderer.h"

#include "JsonTextWriter.h"
#include "VisitorSelection.h"

namespace Serialization {

JSONTextRenderer::JSONTextRenderer() : writer_(std::make_unique<JsonTextWriter>()) {}

JSONTextRenderer::~JSONTextRenderer() = default;

void JSONTextRenderer::render(Common::IJSONObject& object) { writeRendering(*writer_, object); }

void JSONTextRenderer::beginArray() { writer_->beginArray(); }

void JSONTextRenderer::endArray() { writer_->endArray(); }

// Returns the text so far and empties the writer.
std::string JSONTextRenderer::takeText() { return writer_->take(); }

}  // namespace Serialization
