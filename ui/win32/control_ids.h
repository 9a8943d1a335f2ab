// The Win32 windows' class names and control ids: the program and the tests that drive it
// through window messages name each window and component by these. One id per component of the
// forms, named after the component.
#pragma once

namespace tavrel::ui {

// Window classes, named after the windows' classes.
inline constexpr wchar_t kMainClass[] = L"TForm_Main";
inline constexpr wchar_t kResultsClass[] = L"TForm_Results";
inline constexpr wchar_t kAboutClass[] = L"TForm_About";

// Ids start above those the system gives meanings to (IDOK 1, IDCANCEL 2, ...): Enter and Escape
// send those, and must reach no component.
enum ControlId : int {
  // Main window.
  Panel1 = 1001,
  RadioButton_DetectSettings,
  RadioButton_SetReceiver,
  Label_BaudRate,
  ComboBox_BaudRate,
  Label_DataBits,
  ComboBox_DataBits,
  Label_Parity,
  ComboBox_Parity,
  Label_StopBits,
  ComboBox_StopBits,
  Panel2,
  Label1,
  ComboBox_Port,
  Button_OK,
  Button_Cancel,
  Panel3,
  StatusBar,
  ProgressBar_Scan,
  // Main menu items.
  MenuOptions = 1101,
  OptionsQuickScan,
  MenuHelp,
  HelpAbout,
  // Results window.
  Results_Label4 = 1201,
  Results_Panel_Fail,
  Results_Label1,
  Results_Label2,
  Results_Label3,
  Results_Button_Yes,
  Results_Button_No,
  Results_Panel_Success,
  Results_Label5,
  Results_Label_BaudRate,
  Results_Label_DataBits,
  Results_Label_Parity,
  Results_Label_StopBits,
  Results_Panel_BaudRate,
  Results_Panel_DataBits,
  Results_Panel_Parity,
  Results_Panel_StopBits,
  Results_Panel_Fail2,
  Results_Label6,
  Results_Label7,
  Results_Label8,
  // About window.
  About_Image1 = 1301,
  About_Panel1,
  About_Label1,
  About_Label2,
  About_Label3,
  About_Label4,
};

}  // namespace tavrel::ui
