// The main window as both views draw it: caption, client area and controls.
#pragma once

namespace vt::token_init::form {

struct rect {
  int x, y, width, height;
};

inline constexpr char CAPTION[] = "Vantoria-A Initialization  V2.0";
inline constexpr int CLIENT_WIDTH = 461, CLIENT_HEIGHT = 183;
inline constexpr char FONT[] = "Tahoma";
inline constexpr int FONT_POINTS = 8;

inline constexpr rect LABEL{36, 57, 55, 14};  // right-justified
inline constexpr char LABEL_TEXT[] = "Password:";
inline constexpr rect PASSWORD{99, 53, 206, 22};
inline constexpr char PASSWORD_CHAR = '*';
inline constexpr rect BUTTON{323, 51, 100, 25};
inline constexpr char BUTTON_TEXT[] = "Initialize";

}  // namespace vt::token_init::form
