// The layouts of the settings and filter dialogs.
#include "layouts.h"

#include <cstdio>
#include <cstdlib>

#include "dialog_driver.h"

namespace dlgtest {

// Holds the expected look of six dialogs as constant tables and compares a live dialog window with
// one of them. A row gives a control's id, its text, then left, top, width and height in dialog
// units. CompareLayout takes the rows in order, asks the window for the same facts through the
// driver's helpers and gathers the differences as text, so a test can expect an empty string and
// see the mismatches together in one failure. Ids belong to their dialog: 1187 is the stop bits
// list in the modem table and the server field in the SMTP table.
const Layout kConnectionLayout = {
    "Connection Settings",
    280,
    146,
    {
        {1145, "Connection", 4, 3, 272, 70},
        {1117, "&Connect to the mail server using a local area network", 14, 18, 183, 10},
        {1118, "Connect to the mail server using a &modem", 14, 33, 182, 10},
        {1123, "&Dial-Up networking connection :", 10, 47, 118, 8},
        {1119, nullptr, 129, 45, 93, -1},
        {1120, "&Edit...", 226, 45, 40, 14},
        {IDOK, "OK", 87, 82, 50, 14},
        {IDCANCEL, "Cancel", 141, 82, 50, 14},
        {1198, "Mailbox &security :", 10, 106, 118, 8},
        {1199, nullptr, 129, 104, 137, -1},
        {1200, "Certificate &fingerprint :", 10, 122, 118, 8},
        {1201, nullptr, 129, 120, 137, 12},
        {1202, "SHA-256; empty: the system's authorities", 129, 134, 137, 8},
    },
};

// The rows with a height of -1 are the drop-down lists. The PIN field 1197 has no text to compare
// either, but its height of 12 is checked. What the lists show depends on the stored settings, so
// tests read those texts themselves.
const Layout kModemLayout = {
    "Modem Settings",
    150,
    150,
    {
        {1172, "Attached to &Port :", 6, 10, 56, 8},
        {1182, nullptr, 64, 8, 45, -1},
        {1174, "Port Settings", 4, 27, 142, 78},
        {1173, "&Baud rate :", 26, 41, 36, 8},
        {1184, nullptr, 64, 40, 67, -1},
        {1175, "&Data bits :", 29, 56, 33, 8},
        {1185, nullptr, 64, 55, 67, -1},
        {1176, "P&arity :", 40, 71, 22, 8},
        {1186, nullptr, 64, 70, 67, -1},
        {1177, "&Stop bits :", 30, 86, 32, 8},
        {1187, nullptr, 64, 85, 67, -1},
        {IDOK, "OK", 23, 112, 50, 14},
        {IDCANCEL, "Cancel", 77, 112, 50, 14},
        {1196, "SIM P&IN :", 6, 134, 56, 8},
        {1197, nullptr, 64, 132, 45, 12},
    },
};

const Layout kSmtpLayout = {
    "SMTP Settings",
    180,
    162,
    {
        {1186, "Settings", 4, 4, 172, 60},
        {1185, "SMTP &Server :", 13, 19, 56, 8},
        {1187, nullptr, 72, 18, 90, 12},
        {IDOK, "OK", 40, 72, 50, 14},
        {IDCANCEL, "Cancel", 96, 72, 50, 14},
        {1198, "S&ecurity :", 4, 96, 65, 8},
        {1199, nullptr, 72, 94, 100, -1},
        {1200, "&User name :", 4, 112, 65, 8},
        {1201, nullptr, 72, 110, 100, 12},
        {1202, "Pass&word :", 4, 128, 65, 8},
        {1203, nullptr, 72, 126, 100, 12},
        {1204, "&Fingerprint :", 4, 144, 65, 8},
        {1205, nullptr, 72, 142, 100, 12},
    },
};

const Layout kOperatorLayout = {
    "Operator - properties",
    230,
    106,
    {
        {1193, "Properties", 4, 4, 222, 75},
        {1143, "Put SMS message into :", 10, 16, 106, 8},
        {1124, "Bo&dy", 119, 17, 60, 10},
        {1125, "Su&bject", 119, 29, 60, 10},
        {1191, "Operator mail &domain :", 10, 43, 106, 8},
        {1195, nullptr, 119, 42, 100, 12},
        {1190, "Ma&ximum size of SMS message :", 10, 59, 106, 8},
        {1194, nullptr, 119, 57, 30, 12},
        {1192, "characters", 151, 59, 55, 8},
        {IDOK, "OK", 61, 88, 50, 14},
        {IDCANCEL, "Cancel", 117, 88, 50, 14},
    },
};

const Layout kFilterLayout = {
    "Message Filter",
    270,
    210,
    {
        {1149, "Filter Settings", 4, 3, 262, 180},
        {1180, "By default", 12, 16, 215, 8},
        {1126, "&Forward all messages", 30, 27, 174, 10},
        {1127, "Do &not forward any message", 30, 40, 174, 10},
        {1150, "List of E&xceptions :", 12, 54, 215, 8},
        {1116, nullptr, 11, 65, 248, 95},
        {1001, "&Add...", 15, 165, 50, 14},
        {1002, "&Edit...", 70, 165, 50, 14},
        {1003, "Re&move", 125, 165, 50, 14},
        {IDOK, "OK", 82, 192, 50, 14},
        {IDCANCEL, "Cancel", 136, 192, 50, 14},
    },
};

const Layout kEntryLayout = {
    "Filter Entry",
    260,
    185,
    {
        {1146, "Message Properties", 4, 3, 252, 75},
        {1150, "If message &header :", 10, 16, 95, 8},
        {1151, nullptr, 108, 15, 43, -1},
        {1148, "&contains :", 10, 33, 95, 8},
        {1130, nullptr, 108, 32, 130, 12},
        {1152, "Then :", 10, 51, 95, 8},
        {1153, "Do &not forward", 108, 51, 94, 10},
        {1154, "&Forward", 108, 64, 63, 10},
        {1159, "Message Format", 4, 83, 252, 75},
        {1160, "Forward message using d&efault format", 20, 96, 135, 10},
        {1161, "Forward message using specific for&mat", 20, 110, 136, 10},
        {1155, "Fr&om", 30, 124, 50, 10},
        {1156, "Su&bject", 83, 124, 50, 10},
        {1157, "Bo&dy", 136, 124, 50, 10},
        {1158, "D&ate/Time", 189, 124, 50, 10},
        {1163, "Split email &into :", 11, 140, 71, 8},
        // The up-down control takes the right end of its buddy field.
        {1162, nullptr, 84, 138, -1, 12},
        {1164, "SMS messages", 109, 140, 50, 8},
        {IDOK, "OK", 76, 165, 50, 14},
        {IDCANCEL, "Cancel", 132, 165, 50, 14},
    },
};

// A missing control gives one line; a present one can give two, one for its text and one for its
// place. Controls that the dialog has beyond the table are not reported, so a test that cares
// about them must look itself.
std::string CompareLayout(HWND dialog, const Layout& layout) {
  std::string out;
  // Takes the lines made of numbers; captions and control texts have no fixed length and are
  // joined as strings instead.
  char line[256];
  const std::string caption = uitest::WindowText(dialog);
  if (caption != layout.caption) out += "caption '" + caption + "'\n";
  const SIZE size = DialogSize(dialog);
  // With a width of 280, measured widths of 279 to 281 pass and 282 is reported.
  if (std::abs(size.cx - layout.width) > 1 || std::abs(size.cy - layout.height) > 1) {
    std::snprintf(line, sizeof line, "size %ldx%ld\n", static_cast<long>(size.cx),
                  static_cast<long>(size.cy));
    out += line;
  }
  for (const Control& c : layout.controls) {
    // Comes before the other checks, which need an existing control to measure.
    if (GetDlgItem(dialog, c.id) == nullptr) {
      std::snprintf(line, sizeof line, "%d missing\n", c.id);
      out += line;
      continue;
    }
    // The null test must stay first: comparing a string with a null pointer is undefined.
    if (c.text != nullptr && Text(dialog, c.id) != c.text) {
      out += std::to_string(c.id) + " shows '" + Text(dialog, c.id) + "'\n";
    }
    // The rectangle carries the width in right and the height in bottom, not the far edges.
    const RECT r = DialogUnits(dialog, c.id);
    // A negative extent passes whatever was measured. List 1119 of the connection table, 93 by -1,
    // needs a width of 92 to 94 and may have any height.
    const bool width_ok = c.width < 0 || std::abs(r.right - c.width) <= 1;
    const bool height_ok = c.height < 0 || std::abs(r.bottom - c.height) <= 1;
    if (std::abs(r.left - c.x) > 1 || std::abs(r.top - c.y) > 1 || !width_ok || !height_ok) {
      // Prints all four measured values even when one alone is off; the expected ones are in the
      // table.
      std::snprintf(line, sizeof line, "%d at %ld,%ld %ldx%ld\n", c.id, static_cast<long>(r.left),
                    static_cast<long>(r.top), static_cast<long>(r.right),
                    static_cast<long>(r.bottom));
      out += line;
    }
  }
  return out;
}

}  // namespace dlgtest
