// The fake service as a program, for end-to-end runs:
//   fake_service [--port N] [--routes FILE]
// FILE is a JSON array of {"method", "path", "status", "body", "headers",
// "delay_ms"}; "body" may be any JSON value (sent compact) or a string (sent
// as is). It prints "listening on {base}" once ready, then one JSON line per
// request that arrives, and stops when its standard input closes.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_service/fake_service.h"

int main(int argc, char** argv) {
  using tv::testing::FakeReply;
  int port = 0;
  std::string routes_file;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--routes") && i + 1 < argc)
      routes_file = argv[++i];
    else {
      std::fprintf(stderr, "usage: fake_service [--port N] [--routes FILE]\n");
      return 2;
    }
  }
  tv::testing::FakeService fake(port);
  if (!routes_file.empty()) {
    std::ifstream in(routes_file);
    const auto routes = nlohmann::json::parse(in, nullptr, false);
    if (!routes.is_array()) {
      std::fprintf(stderr, "fake_service: %s is not a JSON array\n", routes_file.c_str());
      return 2;
    }
    for (const auto& r : routes) {
      FakeReply reply;
      reply.status = r.value("status", 200);
      if (r.contains("body"))
        reply.body = r["body"].is_string() ? r["body"].get<std::string>() : r["body"].dump();
      if (r.contains("headers"))
        for (const auto& [k, v] : r["headers"].items())
          reply.headers.emplace_back(k, v.get<std::string>());
      reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
      fake.on(r.value("method", "GET"), r.value("path", "/"), reply);
    }
  }
  std::printf("listening on %s\n", fake.base_url().c_str());
  std::fflush(stdout);

  std::size_t printed = 0;
  std::jthread printer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto all = fake.requests();
      for (; printed < all.size(); ++printed) {
        const auto& r = all[printed];
        nlohmann::json line = {{"method", r.method}, {"target", r.target}, {"body", r.body}};
        for (const auto& [k, v] : r.headers) line["headers"][k] = v;
        std::printf("%s\n", line.dump().c_str());
      }
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
