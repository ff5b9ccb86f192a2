/*
 * Explicit instantiations of the read-only sensor binding for the six interface and value pairs
 * the header declares extern, compiled once here.
 */
#include "TovaOcaSensorProperty.h"

namespace TVAL {

template class TovaOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>;
template class TovaOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>;
template class TovaOcaSensorProperty<OCAModel::IOcaLevelSensor, float>;
template class TovaOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>;
template class TovaOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>;
template class TovaOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>;

}  // namespace TVAL
