// Name-key hashing against two baselines over the same names: a plain byte sum
// (the cost of touching the bytes) and zlib's crc32 called directly.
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

void BM_ByteSum(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
		{
			uint32_t sum = 0;
			for (const char* p = name; *p; ++p)
				sum += static_cast<unsigned char>(*p);
			benchmark::DoNotOptimize(sum);
		}
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(BM_ByteSum);

void BM_ZlibCrc32(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(name), static_cast<uInt>(strlen(name))));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(BM_ZlibCrc32);

void BM_HashName(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(Vantor3D::HashName(name, false));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(BM_HashName);

void BM_HashNameLowerCase(benchmark::State& state)
{
	for (auto _ : state)
	{
		for (const char* name : s_Names)
			benchmark::DoNotOptimize(Vantor3D::HashName(name, true));
	}
	state.SetItemsProcessed(state.iterations() * std::size(s_Names));
}
BENCHMARK(BM_HashNameLowerCase);

} // namespace

BENCHMARK_MAIN();
