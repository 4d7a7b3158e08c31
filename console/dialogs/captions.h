// The captions the whole console shares. Window titles double as the keys
// by which the frame finds its open dialogs when it closes, so each text
// is used exactly as it stands.
#pragma once

namespace console_caption {

inline constexpr char kProductName[] = "UPSTrellan";  // main window, message boxes, window property
inline constexpr char kAbout[] = "UPSTrellan のﾊﾞｰｼﾞｮﾝ情報";
inline constexpr char kProperty[] = "UPSTrellan のﾌﾟﾛﾊﾟﾃｨ";
inline constexpr char kDomainWizard[] = "UPSﾄﾞﾒｲﾝ構成情報設定ｳｨｻﾞｰﾄﾞ";
inline constexpr char kProgress[] = "ﾃﾞｰﾀ転送中...";
inline constexpr char kProductNameBlank[] = "UPSTrellan ";
inline constexpr char kSerialPort[] = "通信ﾎﾟｰﾄの設定";
inline constexpr char kEquipmentWizard[] = "設備管理情報設定ｳｨｻﾞｰﾄﾞ";

// The release the about and property boxes name.
inline constexpr char kReleaseNumber[] = "2.86";

}  // namespace console_caption
