/*
 * Links the form's serial calls to the window's serial component. The component's onComm signal
 * raises the form's comm event until this link is destroyed, and bytes pass as QByteArray to the
 * component and as vectors to the form.
 */
#include "app/qt/formbinding.h"

namespace qtform {

ComponentLink::ComponentLink(SerialComponent& port) : port_(port) {
    event_ = QObject::connect(&port_, &SerialComponent::onComm, &port_, [this] { raiseOnComm(); });
}

ComponentLink::~ComponentLink() {
    QObject::disconnect(event_);
}

bool ComponentLink::setOutput(const std::uint8_t* bytes, std::size_t count) {
    return port_.setOutput(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count)));
}

std::vector<std::uint8_t> ComponentLink::input() {
    const QByteArray bytes = port_.input();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return std::vector<std::uint8_t>(data, data + bytes.size());
}

} // namespace qtform
