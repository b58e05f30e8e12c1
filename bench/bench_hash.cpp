// Name-key hashing over typical event and function names, against zlib's crc32 called
// directly on the same bytes (Baseline_*), which shows what the key adds on top of
// the checksum: the NUL scan and, with lower-casing, the folding.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>

#include <zlib.h>

#include "Engine/VantorHash.h"

namespace
{

const char* const s_Names[] = {
	"OnPlayerJoined", "OnPlayerQuit", "OnPlayerChat", "OnResourceStart", "OnElementStreamIn",
	"OnPedEnteredVehicle", "OnServerStart", "OnProcess", "getElementsByType", "addEventHandler",
};

void ZlibCrc32(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(name), static_cast<uInt>(strlen(name))));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(ZlibCrc32)->Name("Baseline_HashName");
BENCHMARK(ZlibCrc32)->Name("Baseline_HashNameLowerCase");

void HashName(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(Vantor3D::HashName(name, false));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(HashName);

void HashNameLowerCase(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(Vantor3D::HashName(name, true));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(HashNameLowerCase);

// What one connect request with a password costs the thread that checks it: a cost-10
// bcrypt verification, which is why the server runs it off the main loop.
void VerifyPasswordCost10(benchmark::State& state)
{
	std::string record;
	if (!Vantor3D::BCrypt::HashPassword("correct horse", record))
	{
		state.SkipWithError("no bcrypt");
		return;
	}
	for (auto _ : state)
		benchmark::DoNotOptimize(Vantor3D::VerifyPassword("wrong horse", record.c_str()));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VerifyPasswordCost10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
