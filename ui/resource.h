// Resource ids and the texts that name this project, shared by the resource
// script and the code. Plain #defines: windres reads this file too.
#pragma once

#define IDD_SETTINGS 101
#define IDD_POSITION_PROMPT 103

// Settings dialog controls.
#define IDC_LINK_LABEL 1008
#define IDC_HELP_BUTTON 1014
#define IDC_PALETTE 1015
#define IDC_KEY_MODE 1017
#define IDC_LOAD 1019
#define IDC_SAVE 1020
#define IDC_OUTPUT_MODE 1021
#define IDC_FILE_NAME 1022
#define IDC_MAP_SELECT 1023
#define IDC_ENABLED 1024
#define IDC_CYCLE_MODE 1025
#define IDC_LEVEL 1026
#define IDC_FLIP 1029
#define IDC_CLEAR 1030

// Position prompt.
#define IDC_POSITION_EDIT 1027

// The gradient editor's popup-menu commands.
#define IDM_ADD_COLOR 61001
#define IDM_EDIT_COLOR 61002
#define IDM_DELETE_COLOR 61003
#define IDM_SET_POSITION 61004
// Added after those four, in this order.
#define IDM_UNDO 61005
#define IDM_REDO 61006
#define IDM_COPY_MAP 61007
#define IDM_PASTE_MAP 61008
#define IDM_PICK_COLOR 61009
// The maps of the "Ready &Maps" submenu: this id plus the map's place in the
// list (at most 250 maps).
#define IDM_LISTED_MAP_FIRST 61100

// The version: the version resource's numbers and texts, and the release
// package's name (make package reads this line).
#define HG_VERSION 1, 2, 1, 0
#define HG_STRINGIZE_(...) #__VA_ARGS__
#define HG_STRINGIZE(...) HG_STRINGIZE_(__VA_ARGS__)
#define HG_VERSION_TEXT HG_STRINGIZE(HG_VERSION)

// Who made this, as the About group and the version resource say it. The
// address is both the link label's caption and what a click opens; it must
// fit the label's 67 dialog units, so it goes without a scheme (the shell
// takes "www." as a web address).
#define HG_CREDIT_LINE "Huegrade, by the Huegrade developers"
#define HG_MAKER_ADDRESS "www.huegrade.test"
#define HG_COMPANY_NAME "The Huegrade developers"
#define HG_PRODUCT_NAME "Huegrade"
#define HG_COMMENTS "Gradient map effect for the AVS visualization host"
#define HG_COPYRIGHT "Copyright (C) 2026 the Huegrade developers"
