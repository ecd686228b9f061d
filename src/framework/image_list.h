// An image list that is destroyed with its owner.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <utility>

class CImageList {
  public:
    CImageList() = default;
    ~CImageList();
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    bool Create(int width, int height, UINT flags, int initial, int grow);
    // Adds a bitmap resource without a mask; the loaded bitmap is released.
    int AddBitmapResource(HINSTANCE instance, UINT bitmapId) const;
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    // Trades lists: a new list goes to its users before the old one is destroyed.
    void Swap(CImageList& other) noexcept { std::swap(m_hImageList, other.m_hImageList); }

  private:
    HIMAGELIST m_hImageList = nullptr;
};
