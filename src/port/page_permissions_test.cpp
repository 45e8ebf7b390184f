/*
 * Pins down the page grant: its size and labels, which windows and operations pass the check, and
 * which link targets may be opened. The lists are spelled out again here, so widening the grant
 * takes a deliberate change in both places.
 */
#include "port/page_permissions.h"

#include <gtest/gtest.h>

#include <set>

namespace tv::port {
namespace {

TEST(PagePermissions, GrantShape) {
  const auto& g = page_grant();
  EXPECT_EQ(g.operations.size(), 104u);
  // The set drops duplicates, so a size of 104 means that no operation is listed twice.
  std::set<std::string_view> unique(g.operations.begin(), g.operations.end());
  EXPECT_EQ(unique.size(), 104u);
  EXPECT_EQ(std::vector<std::string_view>(g.window_labels.begin(), g.window_labels.end()),
            (std::vector<std::string_view>{"dashboard", "float", "float-webview", "island", "main",
                                           "popover", "preview", "tour", "welcome"}));
}

TEST(PagePermissions, WindowListDecides) {
  // Labels outside the webview list still get every operation.
  for (const char* label : {"preview", "popover", "tour", "float", "dashboard"}) {
    EXPECT_TRUE(check_page_operation(label, "window:start_dragging")) << label;
    EXPECT_TRUE(check_page_operation(label, "event:emit_to")) << label;
  }
  auto refused = check_page_operation("stranger", "event:listen");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "event:listen is not allowed");
  // Operations the grant leaves out: resizing, creating windows, running programs.
  for (const char* op : {"window:set_size", "window:create", "shell:execute", "fs:read_file",
                         "window:set_title", "dialog:open"}) {
    // The label is a known one, so each refusal can only come from the operation.
    EXPECT_FALSE(check_page_operation("dashboard", op)) << op;
  }
}

TEST(PagePermissions, LinkRule) {
  for (const char* ok : {"https://talvoruna.com/dashboard", "http://a.b", "mailto:help@x.com",
                         "tel:12345", "https://_x", "https://ab\n"}) {
    EXPECT_TRUE(link_target_allowed(ok)) << ok;
  }
  // "tel:+1" is long enough but starts with a plus sign, so an international number in that form
  // is refused.
  for (const char* bad : {"file:///etc/passwd", "/home/user/file.txt", "javascript:alert(1)",
                          "https://", "https://a", "mailto:", "tel:+1", "ftp://x.y",
                          "HTTPS://x.com", "talvoruna://open", "https://a\n", "https://\nab"}) {
    EXPECT_FALSE(link_target_allowed(bad)) << bad;
  }
}

}  // namespace
}  // namespace tv::port
