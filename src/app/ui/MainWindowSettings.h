#pragma once
// The settings value applied to the main window and taken from it.

class TfrmKestovar;

namespace kestovar {

// Reads the settings of the window's program folder (see ReadSettings) into
// the window's colours, its position and its options.
void LoadOptions(TfrmKestovar& frmKestovar);
// Writes the window's options and colours (see WriteOptions); "Left", "Top"
// and "LastDate" stay as they are.
void SaveOptions(TfrmKestovar& frmKestovar);

} // namespace kestovar
