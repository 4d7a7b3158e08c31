// The free-resource check that guards the console's start and every page
// switch: each page's need of free memory, asked of the alert-action
// library, which warns the operator itself when there is too little.
#pragma once

namespace hx5console {

// One page's need: free physical memory on the NT family (KB), and the
// free system, GDI and USER resources on Windows 9x (percent), kept so the
// table stays whole though this system never asks for them.
struct PageResourceNeed {
  int pageId;
  long ntKb;
  int w9xSystem;
  int w9xGdi;
  int w9xUser;
};

inline constexpr PageResourceNeed PageResourceNeeds[] = {
    {3012, 3072, 0, 0, 36}, {3013, 0, 3, 3, 0},    {3018, 4096, 3, 3, 0}, {3041, 0, 0, 0, 1},
    {3045, 2048, 3, 3, 0},  {3054, 0, 0, 0, 1},    {3019, 9216, 3, 3, 0}, {3000, 0, 0, 0, 0},
    {3001, 0, 0, 0, 0},     {3003, 0, 0, 0, 0},    {3005, 0, 0, 0, 0},    {3006, 0, 0, 0, 0},
    {3008, 0, 0, 0, 0},     {3011, 0, 0, 0, 0},    {3017, 0, 0, 0, 0},    {3030, 0, 0, 0, 0},
    {3055, 0, 0, 0, 0},     {3058, 0, 0, 0, 0},    {3062, 0, 0, 0, 0},
};

// The row of a page; null when the page has none.
const PageResourceNeed* FindPageResourceNeed(int pageId);

// 1 the NT family before version 5, 0 Windows 9x, 2 version 5 and later:
// always 2 here.
int GetOsFamily();

// The library's memory check. Answers 1 to go on, 0 to refuse.
class IResourceLibrary {
 public:
  virtual ~IResourceLibrary() = default;
  virtual int ResourceCheck(int mode, long fromKb, long toKb, bool noPages) = 0;
};

// The alert-action library's check (D_cm_ResourceCheck).
IResourceLibrary& DefaultResourceLibrary();

// mode 1 the gate, 0 the warning; page ids, 0 for none. With both pages
// known the library weighs their needs; with either 0 it checks without
// pages; a page it does not know lets the switch go on unasked.
// True: go on.
bool CheckResources(int mode, int currentPage, int newPage,
                    IResourceLibrary& library = DefaultResourceLibrary());

}  // namespace hx5console
