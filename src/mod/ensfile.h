// The files side of the open ensemble: the state its files carry, opening an
// ensemble file as the open ensemble (shared by the application, undo, redo
// and the crash restore), saving, and undo.
#pragma once

#include "src/mod/modfile.h"
#include "src/mod/undo.h"

#include <functional>

class KEnsemble;

class KEnsembleFiles : public IUndoFiles {
public:
  explicit KEnsembleFiles(KEnsemble& ensemble);
  ~KEnsembleFiles() override;
  KEnsembleFiles(const KEnsembleFiles&) = delete;
  KEnsembleFiles& operator=(const KEnsembleFiles&) = delete;

  KEnsemble& GetEnsemble() const override { return ensemble_; }
  KUndo& GetUndo() { return undo_; }

  // IFileEnsemble
  int32_t GetReadState() const override;
  void SetReadState(int32_t state) override;
  int32_t GetReadDepth() const override;
  void SetReadDepth(int32_t depth) override;
  bool IsUndoBusy() const override;
  void SetUndoBusy(bool busy) override;
  int32_t GetFileSampleRate() const override;
  void SetFileSampleRate(int32_t hz) override;
  int32_t GetNextSerialNo() const override;
  void SetNextSerialNo(int32_t serial) override;
  KSModul* GetTopModule() const override;
  void GetClock(int32_t& controlRate, bool& sync, float& tempo) const override;
  void SetClock(int32_t controlRate, bool sync, float tempo) override;
  TStr GetOwnFolder() const override { return folder_; }

  // Reads an ensemble file as the open ensemble: the top module is emptied,
  // the ensemble record and the tree are read, connections resolved, the
  // tune passed down, every module reset and every instrument given its
  // voices. 1 when read; 0 after the error was shown, the ensemble then
  // being an empty top instrument at 33075 Hz. The relative sound
  // references it holds name their files from the file's own folder.
  int32_t OpenEnsemble(const IFileName& name);
  // The same for a file that belongs to the ensemble file in `folder` (the
  // crash restore's copy of its work; empty: an untitled work): its sound
  // references are named from there.
  int32_t OpenEnsemble(const IFileName& name, const TStr& folder);
  // Reads an undo or redo snapshot as the open ensemble. The file is read
  // whole before anything changes, and the open ensemble is kept in memory
  // while the snapshot replaces it: a snapshot that cannot be opened or read
  // shows its error and leaves the open ensemble as it was. 1 when read.
  int32_t OpenSnapshot(const IFileName& name) override;
  // The same from a stream; path names it in the error's caption.
  int32_t OpenEnsembleStream(TInOut& s, const TStr& path);
  // Writes the ensemble through a temporary file; on success the ensemble
  // is clean and its own file is that one. Raises the file layer's error
  // when writing fails.
  void SaveEnsemble(const IFileName& name);
  // Merges a macro file into a macro as one undoable step.
  int32_t ImportModuleFile(KSModul& macro, const IFileName& name);
  // The ensemble's state now is what the user has saved or loaded.
  void MarkClean();

private:
  int32_t Open(const TStr& path, const std::function<TInOut*()>& open, TInOut* given = nullptr);
  void ReadEnsembleStream(TInOut& s);
  void EmptyTop();

  KEnsemble& ensemble_;
  int32_t controlRate_ = 200;
  bool sync_ = false;
  float tempo_ = 120.0f;
  // The folder of the ensemble's own file (empty: none).
  TStr folder_;
  KUndo undo_;
};
