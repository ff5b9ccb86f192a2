#pragma once

#include "IJSONDeserializer.h"
#include "IJSONSerializer.h"

namespace Common {

// Base of every serializable object. The serializer picks its rendering from the object's
// dynamic type, so both operations are written once here and never overridden.
class IJSONObject {
public:
    virtual void Accept(IJSONSerializer& serializer) final { serializer.visit(*this); }
    virtual void AcceptDeserializer(IJSONDeserializer& deserializer) final { deserializer.visit(*this); }

    virtual ~IJSONObject() = default;

protected:
    IJSONObject() = default;
    IJSONObject(const IJSONObject&) = default;
    IJSONObject& operator=(const IJSONObject&) = default;
    IJSONObject(IJSONObject&&) = default;
    IJSONObject& operator=(IJSONObject&&) = default;
};

}  // namespace Common
