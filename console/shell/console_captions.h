// The texts the whole console shares: window and dialog titles (the frame
// finds its open dialogs by them) and the release number.
#pragma once

namespace hx5console::captions {

inline constexpr char kProductName[] = "UPSTrellan";
inline constexpr char kAboutTitle[] = "UPSTrellan のﾊﾞｰｼﾞｮﾝ情報";
inline constexpr char kPropertyTitle[] = "UPSTrellan のﾌﾟﾛﾊﾟﾃｨ";
inline constexpr char kDomainWizardTitle[] = "UPSﾄﾞﾒｲﾝ構成情報設定ｳｨｻﾞｰﾄﾞ";
inline constexpr char kProgressTitle[] = "ﾃﾞｰﾀ転送中...";
inline constexpr char kProductNameBlank[] = "UPSTrellan ";
inline constexpr char kSerialPortTitle[] = "通信ﾎﾟｰﾄの設定";
inline constexpr char kEquipmentWizardTitle[] = "設備管理情報設定ｳｨｻﾞｰﾄﾞ";

inline constexpr char kReleaseNumber[] = "2.86";

// The single-instance mutex and the main window's name on the session bus.
inline constexpr char kInstanceName[] = "HX5Console";

}  // namespace hx5console::captions
