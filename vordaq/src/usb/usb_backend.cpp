// Real boards over USB. Until the libusb backend is in place this reports no
// devices, so a host on real hardware sees an empty device set.
#include "backend.h"

namespace vordaq {

std::unique_ptr<Backend> makeUsbBackend() {
    return makeNullBackend();
}

} // namespace vordaq
