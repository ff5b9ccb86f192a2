#pragma once

#include <string>

#include "IEvent.h"

namespace TVAL {

// What the adaptation layer tells the user interface unasked. The text is the data of one event on
// the layer's event stream: "application/json" + an update document, "application_error" + an error
// object, "project_dirty" or "project_up_to_date", or a property error message.
class TVALEvent : public Common::IEvent {
public:
    explicit TVALEvent(std::string text) : text(std::move(text)) {}
    // Adaptation events carry no name.
    std::string getName() const override { return ""; }
    const std::string& getText() const { return text; }

private:
    const std::string text;
};

}  // namespace TVAL
