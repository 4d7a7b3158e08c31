// CHx5mMemberConfigStore: the member settings file Membercnt.cfg, a
// key=value text that the installer makes from a commented template and an
// administrator may edit by hand. Values are read into a map; a save writes
// changed values back into the file's own lines, so comments, order and
// blanks stay as they were.
//
// Lines on disk end in CR LF; lines ending in LF alone are read too. A
// line beginning with "#" is a comment; a line holding "=" is a setting
// (key before the first "=", value after it, both trimmed of blanks and
// tabs, the value of trailing CRs too; a value in double quotes loses
// them); any other line is carried as it is.
//
// A store belongs to the thread that made it.
#pragma once

#include <map>
#include <string>
#include <string_view>

class CHx5mMemberConfigStore {
 public:
  // Loads the file at path; IsLoaded tells whether it could be read. The
  // path is looked up without case ("MEMBERCNT.CFG" is found too).
  explicit CHx5mMemberConfigStore(const std::string& path);
  virtual ~CHx5mMemberConfigStore();

  // Reads the file again: false (and not loaded) when it cannot be read;
  // otherwise the map holds exactly the file's settings (a key given twice
  // keeps its last value).
  bool Load();
  bool IsLoaded() const { return loaded_; }
  const std::string& Path() const { return path_; }

  // The value of key; empty when the store has no such key.
  std::string GetValue(std::string_view key) const;
  // The store holds key (from a line of the file, or set since): only such
  // keys are written by a save.
  bool HasKey(std::string_view key) const;
  // Settings the store holds; 0 for a file without any.
  std::size_t SettingCount() const { return values_.size(); }
  // Sets or replaces the value. A key or value that is exactly "\n" stores
  // nothing; neither does one holding a line end or a NUL, which would
  // break the file's lines (logged).
  void SetValue(std::string_view key, std::string_view value);
  // The value as decimal text ("%d").
  void SetInt(std::string_view key, int value);

  // Rewrites the file from its current lines: a setting whose value the
  // store holds differently becomes its own text up to and including the
  // first "=" followed by the store's value (quoted when the old value
  // was); every other line is kept byte for byte; an empty line following
  // another (comments between them do not count) is dropped. Keys the file
  // does not hold are not added. The file is replaced in one step and
  // keeps its mode, so a failed save leaves it as it was. False when the
  // file cannot be read or written.
  bool Save();

 private:
  std::string path_;
  std::map<std::string, std::string> values_;
  bool loaded_ = false;
};
