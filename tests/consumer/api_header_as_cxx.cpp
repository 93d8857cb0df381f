// The installed controller API's C++ header, compiled only.
#include <vekctl.hpp>

int32_t ControllerApiStatusOf(const vekctl::Error& error) {
    return error.Status();
}
