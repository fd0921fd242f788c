// The program's pictures, drawn by our own code at any size: the ribbon's command
// icons, the folder icons of the tree, the tab and pane icons and the application button.
#pragma once
#include <wx/bitmap.h>
#include <wx/imaglist.h>

namespace art {

// Ribbon commands, in the order of the ribbon's image strip.
enum RibbonImage {
  kOpenPst,
  kStop,
  kSaveFolder,
  kSearchMail,
  kExportHtml,
  kSaveLog,
  kSnapshotLoad,
  kSnapshotSave,
  kHelp,
  kAbout,
  kRibbonImageCount
};
wxBitmap RibbonIcon(RibbonImage image, int size);

// Folder icons of the tree, in the order of the tree's image strip.
enum FolderImage {
  kFolderPst,
  kFolderCalendar,
  kFolderDrafts,
  kFolderInbox,
  kFolderJournal,
  kFolderNote,
  kFolderOutbox,
  kFolderSent,
  kFolderTasks,
  kFolderCup,
  kFolderPlain,
  kFolderContacts,
  kFolderGreenArrow,
  kFolderNotePencil,
  kFolderJunk,
  kFolderSearch,
  kFolderDeleted,
  kFolderRss,
  kFolderImageCount
};
wxBitmap FolderIcon(FolderImage image, int size);
// The whole strip as an image list of 16-pixel icons.
void FillFolderImages(wxImageList& list);

// The message grid's cell pictures (59 cells, index as the grid's item-type table and
// importance marks use them) and its four 12 x 13 header pictures.
enum : int { kGridCellImageCount = 59 };
wxBitmap GridCellIcon(int cell, int size);
void FillGridCellImages(wxImageList& list);
void FillGridHeaderImages(wxImageList& list);

// Dialog buttons: help (information), search (magnifier), stop.
wxBitmap InfoIcon(int size);
wxBitmap MagnifierIcon(int size);
wxBitmap StopIcon(int size, bool hot);

wxBitmap AppButtonIcon(int size);
wxBitmap FileIcon(int size);
wxBitmap LogIcon(int size);
wxBitmap ViewerIcon(int size);

}  // namespace art
