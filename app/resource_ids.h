// Command and window ids of the program. The values are fixed: the commands keep the
// numbers the ribbon and the look menu have always used.
#pragma once

enum : int {
  // Look commands of the application button's menu.
  ID_APPLOOK_WINDOWS_2000 = 210,
  ID_APPLOOK_FLAT = 211,
  ID_APPLOOK_CLASSIC = 212,
  ID_APPLOOK_STANDARD = 213,
  ID_APPLOOK_STUDIO = 214,
  ID_APPLOOK_OFFICE_2007_BLUE = 215,
  ID_APPLOOK_OFFICE_2007_BLACK = 216,
  ID_APPLOOK_OFFICE_2007_SILVER = 217,
  ID_APPLOOK_OFFICE_2007_AQUA = 218,
  ID_VIEW_CAPTION_BAR = 221,

  ID_STATUS_PANE_TITLE = 120,

  // Ribbon commands.
  ID_RECOVERY_OPEN = 313,
  ID_RECOVERY_STOP = 314,
  ID_RECOVERY_SAVE = 315,
  ID_SEARCH_MESSAGES = 316,
  ID_SAVE_LOG = 317,
  ID_SNAPSHOT_LOAD = 318,
  ID_SNAPSHOT_SAVE = 319,
  ID_HELP_ONLINE = 322,
  ID_ABOUT = 323,
  ID_EXPORT_HTML = 343,

  // Windows.
  ID_FOLDER_TREE = 310,
  ID_FOLDER_LIST_PANE = 311,
  ID_OUTPUT_PANE = 324,
  ID_OUTPUT_TABS = 331,
  ID_LOG_LIST = 332,
  ID_PREVIEW_VIEWER = 333,
  IDC_ATTACHMENT_LIST = 335,
  ID_PROGRESS_CTRL = 337,
  IDC_PREVIEW_BROWSER = 338,
  IDC_PREVIEW_RICHEDIT = 339,
  IDC_PREVIEW_TEXT = 340,
  IDC_PROPERTY_LIST = 341,

  // Timers.
  IDT_PRESSED_CHECK = 1,
  IDT_SELECTION_SETTLED = 2,
  IDT_PROGRESS_TICK = 1000,
};

// The first and last of the look commands, and the look used when none is stored.
enum : int {
  kFirstLookCommand = ID_APPLOOK_WINDOWS_2000,
  kLastLookCommand = ID_APPLOOK_OFFICE_2007_AQUA,
  kDefaultLook = ID_APPLOOK_OFFICE_2007_BLUE,
};
