// Packet encodings through the stream layer, each against a memcpy of the same
// encoded bytes (the cost of merely moving them): variable-length integers, strings,
// floats, and argument arrays in their wire form.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

// Count of integers and floats per pass; the strings use a quarter of it, 256.
constexpr size_t VALUE_COUNT = 1024;

// Builds the fixed input for the varint benchmarks from a 32-bit generator that wraps on overflow,
// so the values are the same on every run.
std::vector<int> MakeVarintValues()
{
	// Mostly small counts and lengths, as in packets, with some wide values.
	std::vector<int> values;
	uint32_t uSeed = 12345;
	for (size_t i = 0; i < VALUE_COUNT; ++i)
	{
		uSeed = uSeed * 1103515245u + 12345u;
		// Bit width by index: each multiple of 8 keeps 24 bits, other multiples of 3 keep 12, and
		// the rest keep 6; e.g. i = 24 gets 24 because the % 8 test comes first, i = 9 gets 12 and
		// i = 5 gets 6.
		int iShift = (i % 8 == 0) ? 24 : (i % 3 == 0 ? 12 : 6);
		// Bits 8 and up of the seed are masked to that width, so the values are never negative and
		// reach at most 2^24 - 1; width 6 gives 0 to 63.
		values.push_back(static_cast<int>((uSeed >> 8) & ((1u << iShift) - 1)));
	}
	return values;
}

std::vector<std::string> MakeStrings()
{
	std::vector<std::string> strings;
	// 256 strings of one repeated letter, of length i % 65 so 0 to 64 characters, with the letter
	// cycling through a to z; e.g. i = 70 gives five 's' characters, and i = 0 an empty string.
	for (size_t i = 0; i < VALUE_COUNT / 4; ++i)
		strings.emplace_back(i % 65, static_cast<char>('a' + i % 26));
	return strings;
}

std::vector<float> MakeFloats()
{
	std::vector<float> floats;
	for (size_t i = 0; i < VALUE_COUNT; ++i)
		floats.push_back(static_cast<float>(i) * 0.37f - 100.0f);
	return floats;
}

// One payload mixing a string, numbers passed as int, float and double, a boolean, a vector and a
// nested map.
Strong<CArgumentArray> MakeArguments()
{
	Strong<CArgumentArray> pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray());
	pArray->AddString("OnPlayerChat");
	pArray->AddNumber(42);
	pArray->AddNumber(3.5f);
	pArray->AddBoolean(true);
	pArray->AddVector3D(CVector3D(1.0f, 2.0f, 3.0f));
	pArray->AddNumber(2.25);
	CArgumentMap* pMap = new CArgumentMap();
	pMap->Set("health", new CArgumentFloat(100.0f));
	pMap->Set("name", new CArgumentString("player"));
	pArray->AddAndOwn(pMap);
	return pArray;
}

// Runs fill against a growable stream and copies out exactly GetLength() bytes, so the result
// stays valid after the stream is released on return.
template<class TFill>
std::vector<uint8_t> Encode(TFill fill)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	fill(pStream.GetPointer());
	return std::vector<uint8_t>(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

const std::vector<int>& VarintValues()
{
	// Each accessor builds its data once, on first use, and returns the same object afterwards;
	// the encoded byte vectors supply both the input for decoding and the byte counts that the
	// benchmarks report.
	static const std::vector<int> values = MakeVarintValues();
	return values;
}

const std::vector<uint8_t>& VarintBytes()
{
	// Encoding happens once, here, outside any timing, so the decode benchmarks read the writer's
	// own output.
	static const std::vector<uint8_t> bytes = Encode([](Stream* pStream) {
		CBinaryWriter writer(pStream);
		for (int value : VarintValues())
			writer.Write7BitEncodedInt(value);
	});
	return bytes;
}

const std::vector<std::string>& Strings()
{
	static const std::vector<std::string> strings = MakeStrings();
	return strings;
}

const std::vector<uint8_t>& StringBytes()
{
	static const std::vector<uint8_t> bytes = Encode([](Stream* pStream) {
		CBinaryWriter writer(pStream);
		for (const std::string& text : Strings())
			writer.WriteString(text.data(), text.size());
	});
	return bytes;
}

const std::vector<float>& Floats()
{
	static const std::vector<float> floats = MakeFloats();
	return floats;
}

const std::vector<uint8_t>& ArgumentBytes()
{
	static const std::vector<uint8_t> bytes = Encode([](Stream* pStream) { MakeArguments()->Write(pStream); });
	return bytes;
}

// The baseline: copy the already-encoded bytes into a buffer of the same kind of size.
void CopyBytes(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
	// The target is sized once, outside the timing; DoNotOptimize and ClobberMemory keep the copy
	// from being dropped as unused.
	std::vector<uint8_t> target(bytes.size());
	for (auto _ : state)
	{
		memcpy(target.data(), bytes.data(), bytes.size());
		benchmark::DoNotOptimize(target.data());
		benchmark::ClobberMemory();
	}
	// e.g. 1,000 iterations over 2,048 bytes report 2,048,000 bytes.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

Strong<Stream> ReadOnly(const std::vector<uint8_t>& bytes)
{
	// Wraps the vector's storage in read mode; const_cast is needed because the constructor takes
	// a non-const pointer, and the stream must not outlive the vector, which holds for the static
	// vectors passed here.
	return Strong<Stream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(bytes.data()), bytes.size(), CMemoryStream::MODE_READ));
}

// ---- Variable-length integers ----

void EncodeVarint(benchmark::State& state)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	// The writer is bound to the stream once; Reset at the start of each iteration empties the
	// stream, so every pass writes the same bytes from the start instead of growing the buffer.
	CBinaryWriter writer(pStream);
	for (auto _ : state)
	{
		pStream->Reset();
		for (int value : VarintValues())
			writer.Write7BitEncodedInt(value);
		benchmark::DoNotOptimize(pStream->GetData());
	}
	// Reports the encoded size rather than VALUE_COUNT × sizeof(int), so encode, decode and their
	// baselines count the same bytes.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VarintBytes().size()));
}
BENCHMARK(EncodeVarint);

void Baseline_EncodeVarint(benchmark::State& state)
{
	CopyBytes(state, VarintBytes());
}
BENCHMARK(Baseline_EncodeVarint);

void DecodeVarint(benchmark::State& state)
{
	Strong<Stream> pStream = ReadOnly(VarintBytes());
	CBinaryReader reader(pStream);
	for (auto _ : state)
	{
		// Rewind returns to the first byte; the loop then reads exactly the VALUE_COUNT values
		// that VarintBytes wrote, ignoring Read7BitEncodedInt's result.
		pStream->Rewind();
		int value = 0;
		for (size_t i = 0; i < VALUE_COUNT; ++i)
		{
			reader.Read7BitEncodedInt(&value);
			benchmark::DoNotOptimize(value);
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VarintBytes().size()));
}
BENCHMARK(DecodeVarint);

void Baseline_DecodeVarint(benchmark::State& state)
{
	CopyBytes(state, VarintBytes());
}
BENCHMARK(Baseline_DecodeVarint);

// ---- Strings ----

void EncodeString(benchmark::State& state)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pStream);
	for (auto _ : state)
	{
		pStream->Reset();
		for (const std::string& text : Strings())
			writer.WriteString(text.data(), text.size());
		benchmark::DoNotOptimize(pStream->GetData());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StringBytes().size()));
}
BENCHMARK(EncodeString);

void Baseline_EncodeString(benchmark::State& state)
{
	CopyBytes(state, StringBytes());
}
BENCHMARK(Baseline_EncodeString);

void DecodeString(benchmark::State& state)
{
	Strong<Stream> pStream = ReadOnly(StringBytes());
	CBinaryReader reader(pStream);
	// 256, the number of strings that StringBytes wrote.
	const size_t uCount = Strings().size();
	for (auto _ : state)
	{
		pStream->Rewind();
		for (size_t i = 0; i < uCount; ++i)
		{
			size_t uLength = 0;
			// Each call returns a new[] buffer that is freed in the same iteration, so the
			// allocation and the free are timed with the decode.
			char* szText = reader.ReadString(&uLength);
			benchmark::DoNotOptimize(szText);
			delete[] szText;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StringBytes().size()));
}
BENCHMARK(DecodeString);

void Baseline_DecodeString(benchmark::State& state)
{
	CopyBytes(state, StringBytes());
}
BENCHMARK(Baseline_DecodeString);

// ---- Floats ----

void EncodeFloat(benchmark::State& state)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pStream);
	for (auto _ : state)
	{
		pStream->Reset();
		for (float value : Floats())
			writer.WriteSingle(value);
		benchmark::DoNotOptimize(pStream->GetData());
	}
	// VALUE_COUNT × sizeof(float), e.g. 4,096 bytes per iteration with 4-byte floats.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VALUE_COUNT * sizeof(float)));
}
BENCHMARK(EncodeFloat);

const std::vector<uint8_t>& FloatBytes()
{
	// Unlike the other byte vectors, this is not writer output but the floats' own in-memory
	// bytes, VALUE_COUNT × sizeof(float) of them; DecodeFloat reads them as its input.
	static const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(Floats().data()),
		reinterpret_cast<const uint8_t*>(Floats().data() + Floats().size()));
	return bytes;
}

void Baseline_EncodeFloat(benchmark::State& state)
{
	CopyBytes(state, FloatBytes());
}
BENCHMARK(Baseline_EncodeFloat);

void DecodeFloat(benchmark::State& state)
{
	Strong<Stream> pStream = ReadOnly(FloatBytes());
	CBinaryReader reader(pStream);
	for (auto _ : state)
	{
		pStream->Rewind();
		float value = 0;
		for (size_t i = 0; i < VALUE_COUNT; ++i)
		{
			reader.ReadSingle(&value);
			benchmark::DoNotOptimize(value);
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloatBytes().size()));
}
BENCHMARK(DecodeFloat);

void Baseline_DecodeFloat(benchmark::State& state)
{
	CopyBytes(state, FloatBytes());
}
BENCHMARK(Baseline_DecodeFloat);

// ---- Argument arrays (event and element-data payloads) ----

void EncodeArguments(benchmark::State& state)
{
	// The same array is written on every iteration, so only the write is timed, not the building
	// of the payload.
	Strong<CArgumentArray> pArray = MakeArguments();
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	for (auto _ : state)
	{
		pStream->Reset();
		pArray->Write(pStream);
		benchmark::DoNotOptimize(pStream->GetData());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ArgumentBytes().size()));
}
BENCHMARK(EncodeArguments);

void Baseline_EncodeArguments(benchmark::State& state)
{
	CopyBytes(state, ArgumentBytes());
}
BENCHMARK(Baseline_EncodeArguments);

void DecodeArguments(benchmark::State& state)
{
	Strong<Stream> pStream = ReadOnly(ArgumentBytes());
	for (auto _ : state)
	{
		pStream->Rewind();
		// A fresh array each iteration, so Read starts from empty; its destruction at the end of
		// the iteration is timed as well.
		CArgumentArray array;
		array.Read(pStream);
		benchmark::DoNotOptimize(array.GetArrayCount());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ArgumentBytes().size()));
}
BENCHMARK(DecodeArguments);

void Baseline_DecodeArguments(benchmark::State& state)
{
	CopyBytes(state, ArgumentBytes());
}
BENCHMARK(Baseline_DecodeArguments);

} // namespace

BENCHMARK_MAIN();
