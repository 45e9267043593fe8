// OFD text: an invoice-like document with a template, page blocks, an annotation and custom data, the
// page order of the page list, and damaged and hostile packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/ofd2txt/ofd2txt.h"

namespace {

using qutils::ExtractError;
using testing::HasSubstr;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/ofd/" + name;
}

// The template's labels behind the page, then the page's text objects (two TextCodes on one baseline
// make one line, a second baseline a second line, a blank object none, text inside nested page blocks
// counts), then the stamp's remark and text; the custom data after the page. The title is no text.
const std::string kInvoice =
    "电子发票（普通发票）\n购买方信息\n价税合计（大写）\n"
    "发票号码：24442000000012345678\n名称：某某科技有限公司\n项目名称 *信息技术服务*技术服务费\n"
    "金额 1,157.13 税率 6% 税额 69.43\n¥1,226.56\n壹仟贰佰贰拾陆圆伍角陆分\n"
    "已验证 发票专用章\n全国统一发票监制章\n\n"
    "发票代码：044001900111\n发票号码：24442000000012345678\n合计金额：1226.56\n开票日期：2024年01月05日";

// The page list's order, not the folders'; a page without text adds nothing; a template in front follows
// the page's own text; parts named from the package root.
const std::string kPages = "第一页正文 quasarbloom\n页脚模板文字\n\n第三页正文";

TEST(Ofd, InvoiceAndPages) {
    EXPECT_EQ(qutils::ofd2txt::process(fixture("invoice.ofd")), kInvoice);
    EXPECT_EQ(qutils::ofd2txt::process(fixture("pages.ofd")), kPages);
}

// Small parts are parsed whole and large ones streamed; the text must not depend on which.
TEST(Ofd, StreamedPartsGiveTheSameText) {
    qutils::ofd2txt::Limits streamed;
    streamed.whole_part_limit = 0;
    EXPECT_EQ(qutils::ofd2txt::ofd2txt_with_limits(fixture("invoice.ofd"), streamed), kInvoice);
    EXPECT_EQ(qutils::ofd2txt::ofd2txt_with_limits(fixture("pages.ofd"), streamed), kPages);
}

TEST(Ofd, BadPackagesFailWithTheirReason) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"notzip.ofd", "ZIP"}, Case{"truncated.ofd", "ZIP"}, Case{"noofdxml.ofd", "OFD.xml"},
          Case{"missingpage.ofd", "Doc_0/Pages/Page_0/Content.xml"},
          Case{"malformed.ofd", "XML 部件格式错误"}, Case{"dtd.ofd", "DTD"}, Case{"deep.ofd", "嵌套过深"},
          // one 300 KB page listed 2000 times: 600 MB to inflate in all
          Case{"repeated.ofd", "压缩炸弹"}, Case{"missing.ofd", "missing.ofd"}}) {
        SCOPED_TRACE(c.file);
        for (const std::uint64_t whole : {qutils::docx2txt_::kWholePartLimit, std::uint64_t(0)}) {
            qutils::ofd2txt::Limits limits;
            limits.whole_part_limit = whole;
            EXPECT_THAT([&] { qutils::ofd2txt::ofd2txt_with_limits(fixture(c.file), limits); },
                        testing::ThrowsMessage<ExtractError>(AllOf(HasSubstr(c.says), HasSubstr(c.file))));
        }
    }
}

TEST(Ofd, TextBound) {
    qutils::ofd2txt::Limits limits;
    limits.text_limit = kInvoice.size();
    EXPECT_EQ(qutils::ofd2txt::ofd2txt_with_limits(fixture("invoice.ofd"), limits), kInvoice);
    limits.text_limit = kInvoice.size() - 1;
    EXPECT_THAT([&] { qutils::ofd2txt::ofd2txt_with_limits(fixture("invoice.ofd"), limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("提取的文本超过")));
}

TEST(Ofd, OfdSuffixGoesToTheReader) {
    EXPECT_EQ(qutils::get_text({}, {}, ".ofd", fixture("invoice.ofd"), "d41d8cd98f00b204e9800998ecf8427e",
                               "/tmp", "", 5),
              kInvoice);
}

}  // namespace
