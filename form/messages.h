#pragma once

#include <string>

namespace form {

// How the form tells the operator something: a modal box with a text, a title, one OK button
// and, where asked for, a warning icon. Texts are UTF-8; every message goes through this seam.
class Messages {
public:
    enum class Icon { None, Warning };

    virtual ~Messages() = default;
    // Returns once the operator has closed the box.
    virtual void show(const std::string& text, const std::string& title, Icon icon) = 0;
};

} // namespace form
