// The most data views that get files of their own; the rest are staged in one
// shared file. Read from "usersettings.stg" in the current directory.
#ifndef CARTREE_FOUNDATION_VIEW_FILE_LIMIT_H
#define CARTREE_FOUNDATION_VIEW_FILE_LIMIT_H

namespace VxTree_800 {

constexpr int kDefaultViewFileLimit = 500;

// The one integer the file holds; 500 when there is no file, it holds no
// integer (or one out of range), or the value is negative.
int ReadViewFileLimit();

}  // namespace VxTree_800

#endif
