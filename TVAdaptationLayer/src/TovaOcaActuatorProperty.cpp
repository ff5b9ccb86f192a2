/*
 * Explicit instantiations of the actuator binding for the six interface and value pairs that the
 * header declares extern, so each is compiled in this one unit.
 */
#include "TovaOcaActuatorProperty.h"

namespace TVAL {

template class TovaOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
template class TovaOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
template class TovaOcaActuatorProperty<OCAModel::IOcaGain, float>;
template class TovaOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;
template class TovaOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>;
template class TovaOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;

}  // namespace TVAL
