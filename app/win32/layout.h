#pragma once

// The window's controls as a table: each control's name and array index, its kind, the control
// it lies in, its caption or start text, and its place and size in twips (1/1440 inch: 15 twips
// make a pixel at 96 dots per inch), measured from the top-left corner of its container. The
// table's order is the order the controls are made in, and so the Tab order of those a Tab
// stops at.

#include <cstdint>
#include <span>
#include <string_view>

namespace win32 {

enum class Kind {
    Frame,      // a captioned group box that holds other controls
    Label,      // static text
    TextBox,    // a single-line edit control
    TextArea,   // a multi-line edit control with a vertical scroll bar
    Button,     // a push button
    ComboBox,   // a drop-down list with an editable text field
    PictureBox, // a rectangle that holds other controls
    Lamp,       // a 16 x 16 picture in a picture box
};

enum class Font {
    Window, // the window's font, 宋体 at 9 points
    Value,  // the readings, 宋体 at 36 points
    Unit,   // the units and their captions, Perpetua Titling MT at 18 points, light
    Query,  // the query buttons, 宋体 at 14.25 points, bold
};

enum class Ink { Default, Red, Black };

enum class LampColour { None, Red, Yellow, Green };

struct ControlSpec {
    std::string_view name; // the control's name, e.g. "txtsetValue"
    int index = -1;        // its index in its control array; -1 for a single control
    Kind kind = Kind::Label;
    std::string_view container;                   // the control it lies in; empty for the window
    std::wstring_view text;                       // the caption or start text
    int left = 0, top = 0, width = 0, height = 0; // twips, from the container's top-left corner
    bool visible = true;
    bool centred = false; // text centred (labels and text boxes)
    Ink ink = Ink::Default;
    Font font = Font::Window;
    bool border = false; // a picture box's single-line border
    LampColour lamp = LampColour::None;
    std::wstring_view tooltip; // shown when the pointer rests on the control
};

// Every control of the window, in the order they are made.
std::span<const ControlSpec> controls();

// The window's client area, in twips.
inline constexpr int kClientWidth = 12435;
inline constexpr int kClientHeight = 8715;

// The grey of the window and of every frame, picture box and label.
inline constexpr std::uint8_t kGrey = 224;

// The items of the two lists.
std::span<const std::wstring_view> portItems(); // "COM1" … "COM16"
std::span<const std::wstring_view> rateItems(); // "4800", "9600", "14400", "19200"

// Twips to pixels at `dpi` dots per inch, rounded to the nearest pixel.
constexpr int pixels(int twips, int dpi) {
    const long long scaled = static_cast<long long>(twips) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + 720) / 1440 : -((-scaled + 720) / 1440));
}

} // namespace win32
