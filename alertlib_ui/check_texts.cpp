/*
 * Builds the Shift-JIS titles and warnings of the checks from fixed literals plus the executable
 * name or caption passed in. The title functions depend on nothing but that name, so the same
 * program gets the same bytes each time, which the search for a dialog already on screen relies
 * on.
 */
#include "alertlib_ui/check_texts.h"

namespace hx5ui {

const char kWin9xResourcesMissingText[] =
    "”RSRC32.dll”がみつからないため、ﾘｿｰｽのﾁｪｯｸが行えません。\n"
    "”RSRC32.dll”のｲﾝｽﾄｰﾙはHalvo-NEXﾕｰｻﾞｰｽﾞ･ｶﾞｲﾄﾞを参照してください。\n";

const char kConfirmButtonText[] = "確認";
const char kContinueButtonText[] = "継続";
const char kExitButtonText[] = "終了";
const char kDoNotShowAgainText[] = "今後、このﾀﾞｲｱﾛｸﾞを表示しない。";
const char kResourceCheckNote[] = "（今後、Halvo-NEX ﾘｿｰｽﾁｪｯｸを行わない。）";
const char kBrowserCheckNote[] = "（今後、Halvo-NEX IEﾊﾞｰｼﾞｮﾝﾁｪｯｸを行わない。）";

std::string ResourceCheckTitle(std::string_view executable) {
  return "Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(" + std::string(executable) + ")";
}

std::string BrowserCheckTitle(std::string_view executable) {
  return "Halvo-NEX IEﾊﾞｰｼﾞｮﾝﾁｪｯｸ(" + std::string(executable) + ")";
}

// when is tested before general: (0, true) gives the start text, while (1, true) gives the one
// that refuses to start and leaves the caption out. Any when other than 0 reads as an operation.
std::string MemoryWarningText(int when, bool general, std::string_view caption) {
  const std::string endOthersOrUs = "他のｱﾌﾟﾘｹｰｼｮﾝを終了させるか、" + std::string(caption) + "を終了してください。\n";
  if (when == 0) return "ﾒﾓﾘ不足になる可能性があります。\n" + endOthersOrUs;
  if (general) return "ﾒﾓﾘ不足のため、起動できません。\n他のｱﾌﾟﾘｹｰｼｮﾝを終了させた後、再起動してください。";
  return "ﾒﾓﾘ不足のため、操作できません。\n" + endOthersOrUs;
}

std::string BrowserWarningText(std::string_view caption) {
  return "Internet Explorerのﾊﾞｰｼﾞｮﾝが5.5SP1以上でありません。\n"
         "Internet Explorerのﾊﾞｰｼﾞｮﾝを5.5SP1以上にしてください。\n"
         "なお、継続する場合は、" +
         std::string(caption) + "の動作が不安定になることがあります。";
}

}  // namespace hx5ui
