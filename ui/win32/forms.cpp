/*
 * Holds the form data the Win32 windows are built from: for each window a caption, a client size
 * at 96 dpi and one row per component, plus the main menu's items. A row gives a name, the id from
 * control_ids.h, the kind, and the parent's id (0 for the window itself). It then gives left, top,
 * width and height from the parent's outer corner at 96 dpi, and the text. Later fields are left
 * off where the Control type's defaults serve. FormWindow::Create makes components in row order
 * and finds each parent by id, so a panel's row must precede the rows inside it.
 */
#include "ui/win32/forms.h"

#include <array>

#include "ui/win32/control_ids.h"

namespace tavrel::ui {

namespace {

// The lists hold the settings tables' texts in the tables' order, so an item's index is an
// index into its table.
constexpr std::array<const wchar_t*, 9> kBaudRates{L"110",  L"300",  L"600",   L"1200", L"2400",
                                                   L"4800", L"9600", L"19200", L"38400"};
// A single item, so the data-bits list offers only 8, at index 0.
constexpr std::array<const wchar_t*, 1> kDataBits{L"8"};
constexpr std::array<const wchar_t*, 3> kParities{L"None", L"Odd", L"Even"};
constexpr std::array<const wchar_t*, 2> kStopBits{L"1", L"2"};
// The port box is a DropDown, so other text can also be typed. CreateComponent makes its list tall
// enough for all twenty items without scrolling: 21 + 20 × kListItemHeight + 4 pixels at 96 dpi.
constexpr std::array<const wchar_t*, 20> kPorts{
    L"COM 1",  L"COM 2",  L"COM 3",  L"COM 4",  L"COM 5",  L"COM 6",  L"COM 7",
    L"COM 8",  L"COM 9",  L"COM 10", L"COM 11", L"COM 12", L"COM 13", L"COM 14",
    L"COM 15", L"COM 16", L"COM 17", L"COM 18", L"COM 19", L"COM 20"};

constexpr FontRole kSettings = FontRole::Settings;
constexpr FontRole kWindow = FontRole::Window;

// Detect Settings is the checked radio button, so it starts the group and carries the tab stop,
// and the four settings labels and lists start disabled. The baud list selects index 6 of
// kBaudRates, which is 9600. Panel3 is 2 high and spans the full client width of 342.
const Control kMainControls[] = {
    {"Panel1", Panel1, Kind::Panel, 0, 5, 8, 228, 153, L""},
    {"RadioButton_DetectSettings", RadioButton_DetectSettings, Kind::RadioButton, Panel1, 16, 8,
     113, 17, L"Detect Settings", kWindow, true, true},
    {"RadioButton_SetReceiver", RadioButton_SetReceiver, Kind::RadioButton, Panel1, 16, 32, 113, 17,
     L"Set Receiver To:", kWindow, true, false},
    {"Label_BaudRate", Label_BaudRate, Kind::Label, Panel1, 34, 54, 51, 13, L"Baud Rate", kSettings,
     false},
    {"ComboBox_BaudRate", ComboBox_BaudRate, Kind::DropDownList, Panel1, 125, 51, 89, 21, L"",
     kSettings, false, false, kBaudRates, 6},
    {"Label_DataBits", Label_DataBits, Kind::Label, Panel1, 34, 77, 43, 13, L"Data Bits", kSettings,
     false},
    {"ComboBox_DataBits", ComboBox_DataBits, Kind::DropDownList, Panel1, 125, 74, 89, 21, L"",
     kSettings, false, false, kDataBits, 0},
    {"Label_Parity", Label_Parity, Kind::Label, Panel1, 34, 100, 26, 13, L"Parity", kSettings,
     false},
    {"ComboBox_Parity", ComboBox_Parity, Kind::DropDownList, Panel1, 125, 97, 89, 21, L"",
     kSettings, false, false, kParities, 0},
    {"Label_StopBits", Label_StopBits, Kind::Label, Panel1, 34, 123, 42, 13, L"Stop Bits",
     kSettings, false},
    {"ComboBox_StopBits", ComboBox_StopBits, Kind::DropDownList, Panel1, 125, 120, 89, 21, L"",
     kSettings, false, false, kStopBits, 0},
    {"Panel2", Panel2, Kind::Panel, 0, 239, 8, 98, 65, L""},
    {"Label1", Label1, Kind::Label, Panel2, 8, 8, 49, 13, L"COM Port:"},
    {"ComboBox_Port", ComboBox_Port, Kind::DropDown, Panel2, 8, 32, 81, 21, L"", kWindow, true,
     false, kPorts, 0},
    {"Button_OK", Button_OK, Kind::PushButton, 0, 251, 88, 75, 25, L"&OK"},
    {"Button_Cancel", Button_Cancel, Kind::PushButton, 0, 251, 128, 75, 25, L"&Cancel"},
    // Aligned to the top edge: a line below the menu bar, as wide as the window.
    {"Panel3", Panel3, Kind::Panel, 0, 0, 0, 342, 2, L""},
};

// Outcome labels get the 19-pixel font and OnStaticColour draws them in black.
constexpr FontRole kOutcome = FontRole::Outcome;

// Panel_Fail, Panel_Success and Panel_Fail2 sit at the same spot, 8,8, about 185 by 121, so they
// cover one another. The four value panels start empty. Label sizes here are only starting sizes,
// since CreateComponent resizes every label to its text.
const Control kResultsControls[] = {
    {"Label4", Results_Label4, Kind::Label, 0, 8, 138, 60, 13, L"Do Another?"},
    {"Panel_Fail", Results_Panel_Fail, Kind::Panel, 0, 8, 8, 185, 121, L""},
    {"Label1", Results_Label1, Kind::Label, Results_Panel_Fail, 8, 8, 65, 24, L"FAILED", kOutcome},
    {"Label2", Results_Label2, Kind::Label, Results_Panel_Fail, 8, 40, 120, 13,
     L"Unable to detect receiver"},
    {"Label3", Results_Label3, Kind::Label, Results_Panel_Fail, 8, 56, 87, 13,
     L"serial port settings."},
    {"Button_Yes", Results_Button_Yes, Kind::PushButton, 0, 19, 160, 75, 25, L"&Yes"},
    {"Button_No", Results_Button_No, Kind::PushButton, 0, 107, 160, 75, 25, L"&No"},
    {"Panel_Success", Results_Panel_Success, Kind::Panel, 0, 8, 8, 186, 121, L""},
    {"Label5", Results_Label5, Kind::Label, Results_Panel_Success, 8, 8, 88, 24, L"SUCCESS",
     kOutcome},
    {"Label_BaudRate", Results_Label_BaudRate, Kind::Label, Results_Panel_Success, 18, 38, 51, 13,
     L"Baud Rate", kSettings},
    {"Label_DataBits", Results_Label_DataBits, Kind::Label, Results_Panel_Success, 18, 59, 43, 13,
     L"Data Bits", kSettings},
    {"Label_Parity", Results_Label_Parity, Kind::Label, Results_Panel_Success, 18, 79, 26, 13,
     L"Parity", kSettings},
    {"Label_StopBits", Results_Label_StopBits, Kind::Label, Results_Panel_Success, 18, 100, 42, 13,
     L"Stop Bits", kSettings},
    {"Panel_BaudRate", Results_Panel_BaudRate, Kind::ValuePanel, Results_Panel_Success, 88, 36, 65,
     17, L""},
    {"Panel_DataBits", Results_Panel_DataBits, Kind::ValuePanel, Results_Panel_Success, 88, 57, 65,
     17, L""},
    {"Panel_Parity", Results_Panel_Parity, Kind::ValuePanel, Results_Panel_Success, 88, 77, 65, 17,
     L""},
    {"Panel_StopBits", Results_Panel_StopBits, Kind::ValuePanel, Results_Panel_Success, 88, 98, 65,
     17, L""},
    {"Panel_Fail2", Results_Panel_Fail2, Kind::Panel, 0, 8, 8, 185, 121, L""},
    {"Label6", Results_Label6, Kind::Label, Results_Panel_Fail2, 8, 8, 65, 24, L"FAILED", kOutcome},
    {"Label7", Results_Label7, Kind::Label, Results_Panel_Fail2, 8, 40, 146, 13,
     L"Could not confirm new receiver"},
    {"Label8", Results_Label8, Kind::Label, Results_Panel_Fail2, 8, 56, 87, 13,
     L"serial port settings."},
};

// Image1 shows the shared big icon at 32 by 32. The raised panel's WS_DLGFRAME edge lies inside
// its outer corner, and its labels' positions count from that corner. Label1 takes the bold Arial
// title font, drawn maroon.
const Control kAboutControls[] = {
    {"Image1", About_Image1, Kind::Image, 0, 16, 16, 32, 32, L""},
    {"Panel1", About_Panel1, Kind::RaisedPanel, 0, 80, 16, 241, 97, L""},
    {"Label1", About_Label1, Kind::Label, About_Panel1, 13, 8, 60, 19, L"Tavrel", FontRole::Title},
    {"Label2", About_Label2, Kind::Label, About_Panel1, 16, 56, 200, 13, L"The Tavrel developers"},
    {"Label3", About_Label3, Kind::Label, About_Panel1, 16, 72, 200, 13,
     L"Copyright \u00A9 2026 The Tavrel developers"},
    {"Label4", About_Label4, Kind::Label, About_Panel1, 16, 40, 59, 13, L"Version 1.00"},
};

// Parent 0 marks a top-level menu; the other items name the menu they drop down from.
const MenuItem kMainMenuItems[] = {
    {"MenuOptions", MenuOptions, L"O&ptions", 0},
    {"OptionsQuickScan", OptionsQuickScan, L"&Quick Scan", MenuOptions, true},
    {"MenuHelp", MenuHelp, L"&Help", 0},
    {"HelpAbout", HelpAbout, L"&About", MenuHelp},
};

}  // namespace

// Client sizes are at 96 dpi, and Create scales them before adding the frame and menu bar. At 144
// dpi, the main form's 342 by 166 becomes 513 by 249.
const Form kMainForm{L"Tavrel", 342, 166, kMainControls};
const Form kResultsForm{L"Results", 201, 190, kResultsControls};
const Form kAboutForm{L"About Tavrel", 329, 123, kAboutControls};
const std::span<const MenuItem> kMainMenu{kMainMenuItems};

}  // namespace tavrel::ui
