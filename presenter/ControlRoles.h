#pragma once

#include <array>
#include <cstddef>

// The control that plays a role the window operations name (an InputField or a ToggledButton),
// given the window's controls in the order the enumeration lists the roles; Control is the
// toolkit's handle to a control.
template <typename Role, typename Control, typename... Controls>
Control ControlFor(Role role, Control first, Controls... rest) {
    const std::array<Control, 1 + sizeof...(rest)> controls{first, rest...};
    return controls.at(static_cast<std::size_t>(role));
}
