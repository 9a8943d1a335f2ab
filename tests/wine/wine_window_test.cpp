// tavrel.exe, the Win32 window program, as a user and a screen reader meet it, under Wine on an
// X server (Xvfb): the forms read back from the live windows at 96 dpi, the keyboard's access
// keys, and whole runs against the receiver simulator that the native peer keeps behind the
// prefix's COM ports. Each case starts the program afresh with a configuration folder of its own
// and drives it through window messages only.
// windows.h first: the headers after it build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peer_client.h"
#include "ui/win32/control_ids.h"
#include "window_driver.h"

namespace {

using namespace wine_test;
namespace ids = tavrel::ui;

constexpr int kSimCom = 6;      // a simulator or a pty behind it
constexpr int kMissingCom = 7;  // nothing behind it: opening fails

// The program built beside this test, by its path on the Unix side (Wine's drive Z:).
std::wstring ProgramPath() {
  std::wstring path = L"Z:" + Wide(TAVREL_EXE);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// One component as the forms give it: position and size at 96 dpi from the parent's top left
// corner (a panel's outer edge; the window's client area), its text, and for labels, which size
// themselves to their text, a size that may differ by the font's metrics.
struct Expected {
  const char* name;
  int id;
  int parent;  // 0: the window
  const char* kind;
  int left, top, width, height;
  const char* text;
  bool enabled;
  int fontHeight;  // character height in pixels
  bool sizedToText = false;
};

const Expected kMainExpected[] = {
    {"Panel1", ids::Panel1, 0, "Static", 5, 8, 228, 153, "", true, 11},
    {"RadioButton_DetectSettings", ids::RadioButton_DetectSettings, ids::Panel1, "Button", 16, 8,
     113, 17, "Detect Settings", true, 11},
    {"RadioButton_SetReceiver", ids::RadioButton_SetReceiver, ids::Panel1, "Button", 16, 32, 113,
     17, "Set Receiver To:", true, 11},
    {"Label_BaudRate", ids::Label_BaudRate, ids::Panel1, "Static", 34, 54, 51, 13, "Baud Rate",
     false, 10, true},
    {"ComboBox_BaudRate", ids::ComboBox_BaudRate, ids::Panel1, "ComboBox", 125, 51, 89, 21, "9600",
     false, 10},
    {"Label_DataBits", ids::Label_DataBits, ids::Panel1, "Static", 34, 77, 43, 13, "Data Bits",
     false, 10, true},
    {"ComboBox_DataBits", ids::ComboBox_DataBits, ids::Panel1, "ComboBox", 125, 74, 89, 21, "8",
     false, 10},
    {"Label_Parity", ids::Label_Parity, ids::Panel1, "Static", 34, 100, 26, 13, "Parity", false, 10,
     true},
    {"ComboBox_Parity", ids::ComboBox_Parity, ids::Panel1, "ComboBox", 125, 97, 89, 21, "None",
     false, 10},
    {"Label_StopBits", ids::Label_StopBits, ids::Panel1, "Static", 34, 123, 42, 13, "Stop Bits",
     false, 10, true},
    {"ComboBox_StopBits", ids::ComboBox_StopBits, ids::Panel1, "ComboBox", 125, 120, 89, 21, "1",
     false, 10},
    {"Panel2", ids::Panel2, 0, "Static", 239, 8, 98, 65, "", true, 11},
    {"Label1", ids::Label1, ids::Panel2, "Static", 8, 8, 49, 13, "COM Port:", true, 11, true},
    {"ComboBox_Port", ids::ComboBox_Port, ids::Panel2, "ComboBox", 8, 32, 81, 21, "COM 1", true,
     11},
    {"Button_OK", ids::Button_OK, 0, "Button", 251, 88, 75, 25, "&OK", true, 11},
    {"Button_Cancel", ids::Button_Cancel, 0, "Button", 251, 128, 75, 25, "&Cancel", true, 11},
    {"Panel3", ids::Panel3, 0, "Static", 0, 0, 342, 2, "", true, 11},
};

const Expected kResultsExpected[] = {
    {"Label4", ids::Results_Label4, 0, "Static", 8, 138, 60, 13, "Do Another?", true, 11, true},
    {"Panel_Fail", ids::Results_Panel_Fail, 0, "Static", 8, 8, 185, 121, "", true, 11},
    {"Label1", ids::Results_Label1, ids::Results_Panel_Fail, "Static", 8, 8, 65, 24, "FAILED", true,
     19, true},
    {"Label2", ids::Results_Label2, ids::Results_Panel_Fail, "Static", 8, 40, 120, 13,
     "Unable to detect receiver", true, 11, true},
    {"Label3", ids::Results_Label3, ids::Results_Panel_Fail, "Static", 8, 56, 87, 13,
     "serial port settings.", true, 11, true},
    {"Button_Yes", ids::Results_Button_Yes, 0, "Button", 19, 160, 75, 25, "&Yes", true, 11},
    {"Button_No", ids::Results_Button_No, 0, "Button", 107, 160, 75, 25, "&No", true, 11},
    {"Panel_Success", ids::Results_Panel_Success, 0, "Static", 8, 8, 186, 121, "", true, 11},
    {"Label5", ids::Results_Label5, ids::Results_Panel_Success, "Static", 8, 8, 88, 24, "SUCCESS",
     true, 19, true},
    {"Label_BaudRate", ids::Results_Label_BaudRate, ids::Results_Panel_Success, "Static", 18, 38,
     51, 13, "Baud Rate", true, 10, true},
    {"Label_DataBits", ids::Results_Label_DataBits, ids::Results_Panel_Success, "Static", 18, 59,
     43, 13, "Data Bits", true, 10, true},
    {"Label_Parity", ids::Results_Label_Parity, ids::Results_Panel_Success, "Static", 18, 79, 26,
     13, "Parity", true, 10, true},
    {"Label_StopBits", ids::Results_Label_StopBits, ids::Results_Panel_Success, "Static", 18, 100,
     42, 13, "Stop Bits", true, 10, true},
    {"Panel_BaudRate", ids::Results_Panel_BaudRate, ids::Results_Panel_Success, "Static", 88, 36,
     65, 17, "", true, 11},
    {"Panel_DataBits", ids::Results_Panel_DataBits, ids::Results_Panel_Success, "Static", 88, 57,
     65, 17, "", true, 11},
    {"Panel_Parity", ids::Results_Panel_Parity, ids::Results_Panel_Success, "Static", 88, 77, 65,
     17, "", true, 11},
    {"Panel_StopBits", ids::Results_Panel_StopBits, ids::Results_Panel_Success, "Static", 88, 98,
     65, 17, "", true, 11},
    {"Panel_Fail2", ids::Results_Panel_Fail2, 0, "Static", 8, 8, 185, 121, "", true, 11},
    {"Label6", ids::Results_Label6, ids::Results_Panel_Fail2, "Static", 8, 8, 65, 24, "FAILED",
     true, 19, true},
    {"Label7", ids::Results_Label7, ids::Results_Panel_Fail2, "Static", 8, 40, 146, 13,
     "Could not confirm new receiver", true, 11, true},
    {"Label8", ids::Results_Label8, ids::Results_Panel_Fail2, "Static", 8, 56, 87, 13,
     "serial port settings.", true, 11, true},
};

const Expected kAboutExpected[] = {
    {"Image1", ids::About_Image1, 0, "Static", 16, 16, 32, 32, "", true, 11},
    {"Panel1", ids::About_Panel1, 0, "Static", 80, 16, 241, 97, "", true, 11},
    // Sized to their texts; the form data gives no size for the name, the maker and the notice.
    {"Label1", ids::About_Label1, ids::About_Panel1, "Static", 13, 8, 0, 0, "Tavrel", true, 16,
     true},
    {"Label2", ids::About_Label2, ids::About_Panel1, "Static", 16, 56, 0, 0,
     "The Tavrel developers", true, 11, true},
    {"Label3", ids::About_Label3, ids::About_Panel1, "Static", 16, 72, 0, 0,
     "Copyright \xC2\xA9 2026 The Tavrel developers", true, 11, true},
    {"Label4", ids::About_Label4, ids::About_Panel1, "Static", 16, 40, 59, 13, "Version 1.00", true,
     11, true},
};

// A label sized to its text takes the text's size in its font: "MS Sans Serif", or where the
// system has none (Wine) the nearest, the dialog font "MS Shell Dlg" (Tahoma under Wine). The
// sizes in the tables were measured in the bitmap "MS Sans Serif", from which Tahoma's widths
// differ by up to about a seventh (wider in lower case, narrower in capitals).
int TextSizeSlack(int tableSize) { return std::max(3, tableSize * 15 / 100); }

// Whether the label's size is its text's in one of the two faces at the height given.
bool SizedToTextInSansSerif(const RECT& r, const std::string& text, int height) {
  for (const wchar_t* face : {L"MS Sans Serif", L"MS Shell Dlg"}) {
    const SIZE size = TextExtent(text, face, height);
    if (r.right - r.left == size.cx && r.bottom - r.top == size.cy) return true;
  }
  return false;
}

// Checks every component against its row. Fonts are checked where they show: a label sized to
// its text is exactly as large as its text in the table's font (face, height, weight); every
// other component draws with the very font of a label of the same height in the window.
void ExpectComponents(HWND window, const Expected* begin, const Expected* end) {
  std::map<int, HFONT> fontOfHeight;
  for (const Expected* e = begin; e != end; ++e) {
    SCOPED_TRACE(e->name);
    const HWND c = Component(window, e->id);
    ASSERT_NE(c, nullptr);
    const HWND parent = e->parent == 0 ? window : Component(window, e->parent);
    EXPECT_EQ(GetParent(c), parent);
    wchar_t cls[64] = {};
    GetClassNameW(c, cls, 64);
    EXPECT_NE(Utf8(cls).find(e->kind), std::string::npos) << Utf8(cls);
    const RECT r = RectInParent(c);
    EXPECT_EQ(r.left, e->left);
    EXPECT_EQ(r.top, e->top);
    if (e->sizedToText) {
      if (e->fontHeight == 16) {
        // The About window's name: "Arial", bold.
        const SIZE text = TextExtent(e->text, L"Arial", e->fontHeight, true);
        EXPECT_EQ(r.right - r.left, text.cx);
        EXPECT_EQ(r.bottom - r.top, text.cy);
      } else {
        EXPECT_TRUE(SizedToTextInSansSerif(r, e->text, e->fontHeight))
            << r.right - r.left << "x" << r.bottom - r.top;
      }
      if (e->width > 0) {
        EXPECT_NEAR(r.right - r.left, e->width, TextSizeSlack(e->width));
      }
      if (e->height > 0) {
        EXPECT_NEAR(r.bottom - r.top, e->height, TextSizeSlack(e->height));
      }
      fontOfHeight.emplace(e->fontHeight, FontHandle(c));
    } else {
      EXPECT_EQ(r.right - r.left, e->width);
      EXPECT_EQ(r.bottom - r.top, e->height);
    }
    EXPECT_EQ(Text(c), e->text);
    EXPECT_EQ(IsWindowEnabled(c) != FALSE, e->enabled);
  }
  for (const Expected* e = begin; e != end; ++e) {
    const auto font = fontOfHeight.find(e->fontHeight);
    if (font == fontOfHeight.end()) continue;
    EXPECT_EQ(FontHandle(Component(window, e->id)), font->second)
        << e->name << " does not draw with the font of height " << e->fontHeight;
  }
}

class WindowUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Connected()) << peer_.Error();
    // A configuration folder of this case's own: no remembered settings, no choices kept.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    appData_ = std::filesystem::path(temp) /
               ("tavrel-window-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(appData_);
    std::filesystem::create_directories(appData_);
    ASSERT_TRUE(peer_.HangUp(kMissingCom));
  }

  void TearDown() override {
    if (HasFailure() && main_ != nullptr) {
      std::printf("status line: %s\n", Text(Component(main_, ids::StatusBar)).c_str());
    }
    if (tavrel_.WaitForExit(0) == false && main_ != nullptr) {
      PostMessageW(main_, WM_CLOSE, 0, 0);
      tavrel_.WaitForExit(5000);
    }
    std::error_code ignored;
    std::filesystem::remove_all(appData_, ignored);
  }

  // Starts tavrel.exe and waits for its main window.
  void Launch() {
    ASSERT_TRUE(tavrel_.Start(ProgramPath(), appData_.wstring()));
    main_ = tavrel_.Window(ids::kMainClass, 30000);
    ASSERT_NE(main_, nullptr) << "no main window";
  }

  HWND Main(int id) const { return Component(main_, id); }
  std::string Status() const { return Text(Main(ids::StatusBar)); }

  // Chooses "COM n" in the port box.
  void ChoosePort(int n) { Choose(Main(ids::ComboBox_Port), n - 1); }

  // The program's warning box (a system message box), or nullptr after ms.
  HWND WarningBox(int ms) const { return tavrel_.Window(L"#32770", ms); }

  // The text of a message box: its static text component.
  static std::string BoxText(HWND box) { return Text(GetDlgItem(box, 0xFFFF)); }

  HWND WaitForResults(int ms) const { return tavrel_.Window(ids::kResultsClass, ms); }

  // What the program keeps of its choices in its configuration folder.
  std::string KeptOptions() const {
    std::ifstream ini(appData_ / "tavrel" / "tavrel.ini");
    std::stringstream text;
    text << ini.rdbuf();
    return text.str();
  }

  // Options > Quick Scan, chosen as the menu chooses it; kept as the Qt windows keep it
  // (QSettings' INI format).
  void ChooseQuickScan() {
    PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ids::OptionsQuickScan, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return KeptOptions() == "[scan]\nquick=true\n"; }, 5000))
        << KeptOptions();
  }

  Peer peer_;
  TavrelProcess tavrel_;
  HWND main_ = nullptr;
  std::filesystem::path appData_;
};

// The three windows read back from the live controls: captions, client areas, every
// component's parent, place, size, text, state and font, the lists' items and selections, the
// menus, and the order Tab goes in.
TEST_F(WindowUnderWine, FormsMatchTheirTablesAt96Dpi) {
  Launch();
  EXPECT_EQ(Text(main_), "Tavrel");
  // The form's client area, with the status bar below it.
  const SIZE client = ClientSize(main_);
  const RECT status = RectInParent(Main(ids::StatusBar));
  EXPECT_EQ(client.cx, 342);
  EXPECT_EQ(status.top, 166);
  EXPECT_EQ(status.bottom, client.cy);
  ExpectComponents(main_, std::begin(kMainExpected), std::end(kMainExpected));

  // The lists: the settings tables' texts in order, and COM 1 to COM 20.
  const struct {
    int id;
    std::vector<std::string> items;
    int selected;
  } lists[] = {
      {ids::ComboBox_BaudRate,
       {"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400"},
       6},
      {ids::ComboBox_DataBits, {"8"}, 0},
      {ids::ComboBox_Parity, {"None", "Odd", "Even"}, 0},
      {ids::ComboBox_StopBits, {"1", "2"}, 0},
  };
  for (const auto& list : lists) {
    const HWND box = Main(list.id);
    ASSERT_EQ(ItemCount(box), static_cast<int>(list.items.size()));
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      EXPECT_EQ(ItemText(box, static_cast<int>(i)), list.items[i]);
    }
    EXPECT_EQ(Selection(box), list.selected);
    // Pick-only lists: no edit field to type in.
    EXPECT_EQ(FindWindowExW(box, nullptr, L"Edit", nullptr), nullptr);
  }
  const HWND port = Main(ids::ComboBox_Port);
  ASSERT_EQ(ItemCount(port), 20);
  for (int n = 1; n <= 20; ++n) EXPECT_EQ(ItemText(port, n - 1), "COM " + std::to_string(n));
  EXPECT_EQ(Selection(port), 0);
  EXPECT_NE(FindWindowExW(port, nullptr, L"Edit", nullptr), nullptr) << "the port box takes typing";

  EXPECT_EQ(SendMessageW(Main(ids::RadioButton_DetectSettings), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Main(ids::RadioButton_SetReceiver), BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // (Wine keeps a program's menus to the program, so their texts cannot be read from here; the
  // access keys are typed in AltOPressesOk.)

  // Tab order: the action, then (only when enabled) the settings, the port, OK, Cancel.
  auto tabOrder = [this] {
    std::vector<int> order;
    HWND at = Main(ids::RadioButton_DetectSettings);
    for (int i = 0; i < 10; ++i) {
      order.push_back(GetDlgCtrlID(at));
      at = GetNextDlgTabItem(main_, at, FALSE);
      if (at == Main(ids::RadioButton_DetectSettings)) break;
    }
    return order;
  };
  EXPECT_EQ(tabOrder(), (std::vector<int>{ids::RadioButton_DetectSettings, ids::ComboBox_Port,
                                          ids::Button_OK, ids::Button_Cancel}));
  // "Set Receiver To:" enables exactly the four labels and the four boxes, which then join the
  // tab order; "Detect Settings" greys them again and keeps their choices.
  Press(Main(ids::RadioButton_SetReceiver));
  ASSERT_TRUE(
      WaitUntil([&] { return IsWindowEnabled(Main(ids::ComboBox_StopBits)) != FALSE; }, 5000));
  for (int id :
       {ids::Label_BaudRate, ids::ComboBox_BaudRate, ids::Label_DataBits, ids::ComboBox_DataBits,
        ids::Label_Parity, ids::ComboBox_Parity, ids::Label_StopBits, ids::ComboBox_StopBits}) {
    EXPECT_TRUE(IsWindowEnabled(Main(id))) << id;
  }
  Choose(Main(ids::ComboBox_Parity), 2);
  SendMessageW(Main(ids::RadioButton_DetectSettings), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Main(ids::RadioButton_SetReceiver), BM_SETCHECK, BST_UNCHECKED, 0);
  std::vector<int> withSettings = tabOrder();
  EXPECT_EQ(withSettings,
            (std::vector<int>{ids::RadioButton_DetectSettings, ids::ComboBox_BaudRate,
                              ids::ComboBox_DataBits, ids::ComboBox_Parity, ids::ComboBox_StopBits,
                              ids::ComboBox_Port, ids::Button_OK, ids::Button_Cancel}));
  Press(Main(ids::RadioButton_DetectSettings));
  ASSERT_TRUE(
      WaitUntil([&] { return IsWindowEnabled(Main(ids::ComboBox_StopBits)) == FALSE; }, 5000));
  EXPECT_EQ(Selection(Main(ids::ComboBox_Parity)), 2);

  // Escape does nothing in the main window.
  PostMessageW(Main(ids::RadioButton_DetectSettings), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(Main(ids::RadioButton_DetectSettings), WM_KEYUP, VK_ESCAPE, 0xC0010001);
  EXPECT_TRUE(Answers(main_, 5000));
  EXPECT_TRUE(IsWindowVisible(main_));
  EXPECT_FALSE(tavrel_.WaitForExit(0));

  // The Results window, made hidden at start; read as it is.
  const HWND results = tavrel_.Window(ids::kResultsClass, 5000, false);
  ASSERT_NE(results, nullptr);
  EXPECT_FALSE(IsWindowVisible(results));
  EXPECT_EQ(Text(results), "Results");
  EXPECT_EQ(ClientSize(results).cx, 201);
  EXPECT_EQ(ClientSize(results).cy, 190);
  EXPECT_EQ(GetMenu(results), nullptr);
  ExpectComponents(results, std::begin(kResultsExpected), std::end(kResultsExpected));

  // The About window: one, shown without blocking, the same one again after a close.
  const HWND about = tavrel_.Window(ids::kAboutClass, 5000, false);
  ASSERT_NE(about, nullptr);
  EXPECT_FALSE(IsWindowVisible(about));
  EXPECT_EQ(Text(about), "About Tavrel");
  EXPECT_EQ(ClientSize(about).cx, 329);
  EXPECT_EQ(ClientSize(about).cy, 123);
  ExpectComponents(about, std::begin(kAboutExpected), std::end(kAboutExpected));
  for (int i = 0; i < 2; ++i) {
    PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ids::HelpAbout, 0), 0);
    ASSERT_EQ(tavrel_.Window(ids::kAboutClass, 5000), about);
    EXPECT_TRUE(IsWindowEnabled(main_)) << "not modal";
    PostMessageW(about, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(about); }, 5000));
  }
  PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ids::HelpAbout, 0), 0);
  PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ids::HelpAbout, 0), 0);
  ASSERT_NE(tavrel_.Window(ids::kAboutClass, 5000), nullptr);
  EXPECT_TRUE(Answers(main_, 5000));
  EXPECT_EQ(tavrel_.CountWindows(ids::kAboutClass), 1);
}

// Alt+O, typed on the keyboard, runs OK, not the Options menu: here on a port with nothing
// behind it, so the run ends at once in the warning. Typed again with the menu's own letter,
// Alt+P opens the menu instead.
TEST_F(WindowUnderWine, AltOPressesOk) {
  Launch();
  ChoosePort(kMissingCom);
  ASSERT_TRUE(WaitUntil(
      [&] {
        SetForegroundWindow(main_);
        return GetForegroundWindow() == main_;
      },
      10000))
      << "the main window did not come to the front";

  auto type = [](std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = key;
      inputs.push_back(in);
    }
    for (auto it = keys.end(); it != keys.begin();) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = *--it;
      in.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs.push_back(in);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) ==
           inputs.size();
  };
  ASSERT_TRUE(type({VK_MENU, 'O'}));
  const HWND box = WarningBox(10000);
  EXPECT_FALSE(MenuOpen()) << "Alt+O opened a menu";
  ASSERT_NE(box, nullptr) << "Alt+O did not start a run";
  EXPECT_EQ(Text(box), "Warning");
  EXPECT_EQ(BoxText(box).rfind("Could not open selected comm port.", 0), 0u) << BoxText(box);
  Press(GetDlgItem(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5000));
  EXPECT_EQ(Status(), "Could not open COM 7");

  // The menu keeps its own access key: Alt+P opens "O&ptions", Q chooses "&Quick Scan".
  ASSERT_TRUE(WaitUntil(
      [&] {
        SetForegroundWindow(main_);
        return GetForegroundWindow() == main_;
      },
      10000));
  ASSERT_TRUE(type({VK_MENU, 'P'}));
  EXPECT_TRUE(WaitUntil(MenuOpen, 5000)) << "Alt+P did not open Options";
  ASSERT_TRUE(type({'Q'}));
  EXPECT_TRUE(WaitUntil([&] { return KeptOptions() == "[scan]\nquick=true\n"; }, 5000))
      << KeptOptions();
  EXPECT_FALSE(MenuOpen());
  EXPECT_EQ(WarningBox(200), nullptr);
}

// A port that cannot be opened: the warning with the reason below its text; OK stays enabled
// and no Results window opens.
TEST_F(WindowUnderWine, PortThatCannotBeOpenedWarnsWithTheReason) {
  Launch();
  ChoosePort(kMissingCom);
  Press(Main(ids::Button_OK));
  const HWND box = WarningBox(15000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Text(box), "Warning");
  const std::string text = BoxText(box);
  const std::string first = "Could not open selected comm port.\n\n";
  ASSERT_EQ(text.rfind(first, 0), 0u) << text;
  const std::string reason = text.substr(first.size());
  EXPECT_NE(reason.find("COM7"), std::string::npos) << reason;
  EXPECT_FALSE(IsWindowEnabled(main_)) << "the warning is modal";
  Press(GetDlgItem(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(main_) != FALSE; }, 5000));
  EXPECT_TRUE(IsWindowEnabled(Main(ids::Button_OK)));
  EXPECT_EQ(WaitForResults(200), nullptr);
  EXPECT_EQ(Status(), "Could not open COM 7");
}

// Options > Quick Scan finds a receiver at 9600 None 8 1 at its first combination. The Results
// window is modal, shows SUCCESS with the four settings, and "&Yes" comes back to the main window
// ready for another run. The choice is kept in tavrel.ini as the Qt windows keep it.
TEST_F(WindowUnderWine, QuickScanDetectsTheReceiver) {
  ASSERT_TRUE(peer_.StartSim(kSimCom, "9600 none 8 1")) << peer_.Error();
  Launch();
  ASSERT_NO_FATAL_FAILURE(ChooseQuickScan());

  ChoosePort(kSimCom);
  Press(Main(ids::Button_OK));
  const HWND results = WaitForResults(30000);
  ASSERT_NE(results, nullptr) << Status();
  EXPECT_FALSE(IsWindowEnabled(main_)) << "Results is modal";
  EXPECT_TRUE(IsWindowVisible(Component(results, ids::Results_Panel_Success)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Fail)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Fail2)));
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_BaudRate)), "9600");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_DataBits)), "8");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_Parity)), "None");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_StopBits)), "1");
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(results, nullptr), &gui));
  EXPECT_EQ(gui.hwndFocus, Component(results, ids::Results_Button_Yes)) << "focus on \"&Yes\"";
  EXPECT_TRUE(IsWindowEnabled(Main(ids::Button_OK))) << "OK is back before Results opens";
  for (const auto& f : peer_.SimFrames(kSimCom)) EXPECT_EQ(f.pcBaud, 9600);

  Press(Component(results, ids::Results_Button_Yes));
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(results); }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(main_) != FALSE; }, 5000));
  EXPECT_EQ(Status().rfind("COM 6 ", 0), 0u) << Status();
  EXPECT_TRUE(IsWindowEnabled(Main(ids::ComboBox_Port)));
}

// "Set Receiver To:" 19200 Even 1 with the full scan, the receiver at the first combination
// tried (110 None 8 1): the receiver is switched and confirmed, and "&No" ends the program.
TEST_F(WindowUnderWine, SetsTheReceiverTo19200EvenAndNoEndsTheProgram) {
  ASSERT_TRUE(peer_.StartSim(kSimCom, "110 none 8 1")) << peer_.Error();
  Launch();
  ChoosePort(kSimCom);
  Press(Main(ids::RadioButton_SetReceiver));
  ASSERT_TRUE(
      WaitUntil([&] { return IsWindowEnabled(Main(ids::ComboBox_BaudRate)) != FALSE; }, 5000));
  Choose(Main(ids::ComboBox_BaudRate), 7);
  Choose(Main(ids::ComboBox_Parity), 2);
  Press(Main(ids::Button_OK));

  const HWND results = WaitForResults(60000);
  ASSERT_NE(results, nullptr) << Status();
  EXPECT_TRUE(IsWindowVisible(Component(results, ids::Results_Panel_Success)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Fail)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Fail2)));
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_BaudRate)), "19200");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_DataBits)), "8");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_Parity)), "Even");
  EXPECT_EQ(Text(Component(results, ids::Results_Panel_StopBits)), "1");
  // The receiver's end: switched, and the last probes came at the new rate.
  EXPECT_EQ(peer_.SimSettings(kSimCom), "19200 2 8 1");
  const auto frames = peer_.SimFrames(kSimCom);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().pcBaud, 19200);

  Press(Component(results, ids::Results_Button_No));
  DWORD code = 1;
  EXPECT_TRUE(tavrel_.WaitForExit(10000, &code)) << "\"&No\" did not end the program";
  EXPECT_EQ(code, 0u);
}

// A receiver that never answers: every combination is tried (the quick scan, to be brief), and
// the Results window says FAILED, "Unable to detect receiver".
TEST_F(WindowUnderWine, SilentReceiverFails) {
  ASSERT_TRUE(peer_.StartSim(kSimCom, "9600 none 8 1 silent")) << peer_.Error();
  Launch();
  ASSERT_NO_FATAL_FAILURE(ChooseQuickScan());
  ChoosePort(kSimCom);
  Press(Main(ids::Button_OK));
  const HWND results = WaitForResults(120000);
  ASSERT_NE(results, nullptr) << Status();
  EXPECT_TRUE(IsWindowVisible(Component(results, ids::Results_Panel_Fail)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Success)));
  EXPECT_FALSE(IsWindowVisible(Component(results, ids::Results_Panel_Fail2)));
  EXPECT_EQ(Text(Component(results, ids::Results_Label1)), "FAILED");
  EXPECT_EQ(Text(Component(results, ids::Results_Label2)), "Unable to detect receiver");
  EXPECT_EQ(Text(Component(results, ids::Results_Label3)), "serial port settings.");
  // The title bar's close button is "&Yes".
  PostMessageW(results, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(results); }, 5000));
  EXPECT_TRUE(IsWindowVisible(main_));
}

// While a scan runs the window answers at once and shows the combination being tried; Cancel
// stops the run: no Results window, the port closed at the far end, the status line says where.
TEST_F(WindowUnderWine, CancelStopsTheScanWhileTheWindowStaysAlive) {
  ASSERT_TRUE(peer_.NewPty(kSimCom)) << peer_.Error();
  Launch();
  ChoosePort(kSimCom);
  Press(Main(ids::Button_OK));
  ASSERT_TRUE(WaitUntil(
      [&] { return Status().rfind("Trying 110 baud, None, 8, 2 (2 of 54)", 0) == 0; }, 30000))
      << Status();
  EXPECT_TRUE(peer_.NearEndOpen(kSimCom));
  EXPECT_FALSE(IsWindowEnabled(Main(ids::Button_OK)));
  EXPECT_FALSE(IsWindowEnabled(Main(ids::ComboBox_Port)));
  EXPECT_TRUE(IsWindowVisible(Main(ids::ProgressBar_Scan)));
  EXPECT_EQ(SendMessageW(Main(ids::ProgressBar_Scan), PBM_GETPOS, 0, 0), 2);
  for (int i = 0; i < 5; ++i) {
    double took = 0;
    EXPECT_TRUE(Answers(main_, 1000, &took)) << "the window did not answer within 1 s";
    Sleep(50);
  }

  Press(Main(ids::Button_Cancel));
  ASSERT_TRUE(WaitUntil([&] { return Status().rfind("Stopped at ", 0) == 0; }, 5000)) << Status();
  EXPECT_EQ(Status(), "Stopped at 2 of 54; COM 6 is closed");
  EXPECT_TRUE(WaitUntil([&] { return !peer_.NearEndOpen(kSimCom); }, 3000)) << "port still open";
  EXPECT_EQ(WaitForResults(500), nullptr);
  EXPECT_EQ(WarningBox(0), nullptr);
  EXPECT_TRUE(IsWindowEnabled(Main(ids::Button_OK)));
  EXPECT_FALSE(IsWindowVisible(Main(ids::ProgressBar_Scan)));
}

// Closing the main window during a scan stops the run first, then ends the program.
TEST_F(WindowUnderWine, ClosingDuringAScanStopsThenEnds) {
  ASSERT_TRUE(peer_.NewPty(kSimCom)) << peer_.Error();
  Launch();
  ChoosePort(kSimCom);
  Press(Main(ids::Button_OK));
  ASSERT_TRUE(WaitUntil([&] { return Status().rfind("Trying ", 0) == 0; }, 30000)) << Status();
  PostMessageW(main_, WM_CLOSE, 0, 0);
  DWORD code = 1;
  EXPECT_TRUE(tavrel_.WaitForExit(10000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(peer_.NearEndOpen(kSimCom));
}

// On a screen of another density the forms scale from 96 dpi: here 144 dpi (150%), set for the
// program's start as Windows' display setting sets it, and set back afterwards.
TEST_F(WindowUnderWine, FormsScaleWithTheScreensDpi) {
  constexpr DWORD kDpi = 144;
  struct ScreenDpi {
    explicit ScreenDpi(DWORD dpi) { ok = Set(dpi); }
    ~ScreenDpi() { Set(96); }
    static bool Set(DWORD dpi) {
      return RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD,
                             &dpi, sizeof dpi) == ERROR_SUCCESS;
    }
    bool ok = false;
  } dpi(kDpi);
  ASSERT_TRUE(dpi.ok);
  Launch();
  auto scaled = [](int pixels) { return MulDiv(pixels, kDpi, 96); };

  const SIZE client = ClientSize(main_);
  EXPECT_EQ(client.cx, scaled(342));
  EXPECT_EQ(RectInParent(Main(ids::StatusBar)).top, scaled(166))
      << "client area " << client.cy << " high, status bar to "
      << RectInParent(Main(ids::StatusBar)).bottom;
  for (const Expected& e : kMainExpected) {
    if (e.sizedToText) continue;
    SCOPED_TRACE(e.name);
    const RECT r = RectInParent(Main(e.id));
    EXPECT_EQ(r.left, scaled(e.left));
    EXPECT_EQ(r.top, scaled(e.top));
    EXPECT_EQ(r.right - r.left, scaled(e.width));
    EXPECT_EQ(r.bottom - r.top, scaled(e.height));
  }
  // The fonts grow with it: a label is as large as its text at the scaled height.
  EXPECT_TRUE(SizedToTextInSansSerif(RectInParent(Main(ids::Label1)), "COM Port:", scaled(11)));
}

}  // namespace
