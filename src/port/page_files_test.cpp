/*
 * Tests the page lookup in two ways: over small tables packed on the spot, where each path and
 * size is known, and over the table embedded in the program. The small tables cover the order of
 * lookup, the fallback to the start page and the two failures. The embedded table is checked for
 * the files the pages need, so a change to the front-end's fonts, media or licences may need a
 * change here.
 */
#include "port/page_files.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

namespace tv::port {
namespace {

std::string pack(const std::string& in) {
  // n is the buffer's capacity going in and the compressed length coming out. The resize below
  // cuts the unused tail, so that size() is right as an entry's stored_size.
  size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

TEST(PageFiles, LookupOrderAndFallbackToTheStartPage) {
  const std::string index = pack("<start>"), about = pack("<about>"), docs = pack("<docs>"),
                    js = pack("js();");
  // The entries point into the strings above, which must therefore live as long as the table. The
  // last number is the decompressed length, which must match exactly: "<start>" has 7 characters,
  // "<docs>" 6.
  const EmbeddedFile files[] = {
      {"/index.html", index.data(), index.size(), 7},
      {"/about.html", about.data(), about.size(), 7},
      {"/docs/index.html", docs.data(), docs.size(), 6},
      {"/assets/app.js", js.data(), js.size(), 5},
  };
  PageFiles table(files);
  struct Case {
    const char* request;
    const char* path;
    const char* type;
  };
  // "/docs" and "/docs/" must reach the same entry, with no doubled slash. The path expected is
  // the one of the entry that answered, not the one requested.
  for (const Case& c :
       {Case{"/", "/index.html", "text/html"}, Case{"", "/index.html", "text/html"},
        Case{"/index.html", "/index.html", "text/html"}, Case{"/about", "/about.html", "text/html"},
        Case{"/docs", "/docs/index.html", "text/html"},
        Case{"/docs/", "/docs/index.html", "text/html"},
        Case{"/assets/app.js", "/assets/app.js", "text/javascript"},
        Case{"/assets/missing.js", "/index.html", "text/html"},
        Case{"/nothing/here", "/index.html", "text/html"}}) {
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.path) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  EXPECT_EQ(table.serve("/about")->body, "<about>");
}

TEST(PageFiles, DamagedStreamAndMissingStartPageFail) {
  const std::string junk = "not brotli at all";
  // The entry is found here, so the failure has to come from decompressing it.
  const EmbeddedFile bad[] = {{"/index.html", junk.data(), junk.size(), 40}};
  EXPECT_FALSE(PageFiles(bad).serve("/"));
  const std::string js = pack("x");
  // The stream is valid this time; "/b.js" is not in the table and neither is "/index.html", so
  // the last fallback has nothing to give.
  const EmbeddedFile no_start[] = {{"/a.js", js.data(), js.size(), 1}};
  EXPECT_FALSE(PageFiles(no_start).serve("/b.js"));
}

TEST(PageFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/a/b.css"), "text/css");
  EXPECT_EQ(content_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/v.mp4"), "video/mp4");
  EXPECT_EQ(content_type_for("/p.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for("/p.png"), "image/png");
  EXPECT_EQ(content_type_for("/dir.d/noext"), "application/octet-stream");
}

TEST(PageFiles, EmbeddedTableHoldsTheBuiltFrontEnd) {
  // Without an argument PageFiles takes embedded_page_files(), the same table the loop below
  // walks.
  PageFiles table;
  auto start = table.serve("/");
  ASSERT_TRUE(start);
  EXPECT_NE(start->body.find("<title>Talvoruna Desktop</title>"), std::string::npos);
  EXPECT_NE(start->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(start->body.find("type=\"module\" crossorigin"), std::string::npos);
  int fonts = 0, serif_fonts = 0, scripts = 0, styles = 0;
  for (const auto& f : embedded_page_files()) {
    // Decompresses every entry, not only those looked up by name. As brotli_decompress also
    // compares lengths, a wrong size in the table fails here too.
    ASSERT_TRUE(brotli_decompress({f.data, f.stored_size}, f.size)) << f.path;
    // find() == 0 means the path starts with the prefix; what stands between prefix and extension
    // is left open.
    if (f.path.find("/assets/geist-") == 0 && f.path.ends_with(".woff2")) ++fonts;
    if (f.path.find("/assets/source-serif-4-") == 0 && f.path.ends_with(".woff2")) ++serif_fonts;
    if (f.path.find("/assets/index-") == 0 && f.path.ends_with(".js")) ++scripts;
    if (f.path.find("/assets/index-") == 0 && f.path.ends_with(".css")) ++styles;
  }
  EXPECT_EQ(fonts, 5);
  // The serif the pages name is carried too, and each font with its licence.
  EXPECT_GT(serif_fonts, 0);
  for (const char* licence : {"/licenses/geist.txt", "/licenses/source-serif-4.txt"}) {
    auto served = table.serve(licence);
    ASSERT_TRUE(served) << licence;
    // The text and the content type matter: a missing licence would still be served successfully,
    // as the start page.
    EXPECT_NE(served->body.find("SIL Open Font License, Version 1.1"), std::string::npos)
        << licence;
    EXPECT_EQ(served->content_type, "text/plain; charset=utf-8") << licence;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  // find() has no fallback, so it shows that the file itself is in the table, which serve() would
  // not.
  EXPECT_TRUE(table.find("/logo-icon.png"));
  // The onboarding's media: four silent videos with their posters, the two
  // stills and the five pictures of a settings window, all our own drawings.
  for (const char* path :
       {"/media/welcome.mp4", "/media/welcome-poster.jpg", "/media/microphone.mp4",
        "/media/microphone-poster.jpg", "/media/accessibility.mp4",
        "/media/accessibility-poster.jpg", "/media/agent.mp4", "/media/agent-poster.jpg",
        "/media/account.jpg", "/media/ready.jpg", "/media/settings-acc-title.png",
        "/media/settings-acc-row.png", "/media/settings-sa-title.png",
        "/media/settings-sa-section.png", "/media/settings-sa-row.png"}) {
    const auto* f = table.find(path);
    ASSERT_TRUE(f) << path;
    EXPECT_GT(f->size, 1000u) << path;
  }
  // Four bytes a pixel: 262144 for the window icon, 4096 for the tray icon.
  EXPECT_EQ(embedded_window_icon().rgba.size(), 256u * 256 * 4);
  EXPECT_EQ(embedded_tray_icon().rgba.size(), 32u * 32 * 4);
}

}  // namespace
}  // namespace tv::port
