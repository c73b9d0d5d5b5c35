// Decoding and formatting a listing must cost time linear in the body: the items-per-second rate
// should stay flat from a thousand to a hundred thousand records.
#include <benchmark/benchmark.h>

#include "api/listing.h"
#include "text/byte_blocks_for_tests.h"

namespace {

std::string commandList(size_t records) {
  std::string body = R"({"records":[)";
  for (size_t i = 0; i < records; ++i) {
    if (i > 0) {
      body += ',';
    }
    body += R"({"id":)" + std::to_string(i) + R"(,"name":"command-)" + std::to_string(i) +
            R"(","allowParams":)" + (i % 3 == 0 ? "true" : "false") +
            R"(,"description":"Runs the nightly job on the office machine","computer":{"id":)" +
            std::to_string(i % 17) + R"(,"name":"Office PC )" + std::to_string(i % 17) + R"("}})";
  }
  return body + "]}";
}

void BM_FormatCommandListing(benchmark::State& state) {
  const std::string body = commandList(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();  // the blocks arrive from the network in the program
    qvn::text::ByteBlocks blocks = qvn::text::blocksOf(body);
    state.ResumeTiming();
    qvn::api::Listing listing =
        qvn::api::formatListing(qvn::api::ListKind::Commands, std::move(blocks));
    benchmark::DoNotOptimize(listing.lines.blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_FormatCommandListing)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
