// Resource numbers of setup: icon, pictures, dialog templates and controls.
// Shared by the resource script and the code; nothing here can fail.
#pragma once

#define IDI_SETUP 101
#define IDB_WIZARD 103
#define IDB_BACKGROUND 104

#define IDD_PROGRESS 201
#define IDD_EXIT_CONFIRM 202
#define IDD_FOLDER_NEW 203
#define IDD_FOLDER_OLD 204
#define IDD_DESTINATION 1000
#define IDD_NOTE 1002

#define IDC_PROGRESS_TEXT 1001
#define IDC_DESTINATION 1002
#define IDC_BROWSE 1005
#define IDC_INSTALL 1006
#define IDC_FOLDER_EDIT 1007
#define IDC_PROGRAM_GROUP 1011
#define IDC_PICTURE 1200
#define IDC_LINE 1300
#define IDC_FOLDER_AREA 1119
