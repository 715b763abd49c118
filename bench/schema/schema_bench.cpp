// Cost of reading a response and writing a request with many properties, per property.
// Reading at 10000 and 100000 properties shows whether the cost grows linearly.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "cserver_schema.h"

namespace {

// Walks the generated namespaces table until the entry whose id is null, and returns the URI of
// the entry whose prefix matches; an empty string when none does.
std::string uriOf(const char *prefix)
{
  for (const struct Namespace *ns = namespaces; ns->id; ++ns)
    if (std::string(ns->id) == prefix)
      return ns->ns;
  return std::string();
}

// A response carrying n property elements named p0, p1, … with values "value 0", "value 1", …; n =
// 2 gives p0 and p1.
std::string responseMessage(int64_t n)
{
  std::string m = "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:t=\"" +
                  uriOf("ns1") + "\" xmlns:s=\"" + uriOf("ns2") +
                  "\"><e:Body><t:enrollPersonalCertificateResponse><s:version>1.0</s:version>";
  for (int64_t i = 0; i < n; ++i)
    m += "<s:property name=\"p" + std::to_string(i) + "\">value " + std::to_string(i) + "</s:property>";
  return m + "</t:enrollPersonalCertificateResponse></e:Body></e:Envelope>";
}

void ReadResponse(benchmark::State &state)
{
  // Built once, outside the timed loop, so only parsing is measured.
  const std::string message = responseMessage(state.range(0));
  struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
  for (auto _ : state)
  {
    // A fresh stream each pass, since the previous one was read to its end.
    std::istringstream in(message);
    soap->is = &in;
    ns2__EnrollPersonalCertificateResponseType response;
    response.soap_default(soap);
    // The count check makes sure every property was read, not just that the parse ended without
    // error.
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap) ||
        !response.soap_get(soap, "ns1:enrollPersonalCertificateResponse", nullptr) || soap_body_end_in(soap) ||
        soap_envelope_end_in(soap) || soap_end_recv(soap) ||
        response.property.size() != static_cast<size_t>(state.range(0)))
      state.SkipWithError("the response was not read");
    benchmark::DoNotOptimize(response.property.data());
    // Frees what this read allocated, so memory does not build up from one iteration to the next.
    soap_destroy(soap);
    soap_end(soap);
  }
  // Clears the pointer to the loop's stream, which no longer exists.
  soap->is = nullptr;
  soap_free(soap);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
// With two sizes, the O(N) fit shows whether time grows in proportion to the property count.
BENCHMARK(ReadResponse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Writes into a buffer that only counts, as the runtime's length pass does.
class CountingBuffer : public std::streambuf
{
public:
  size_t count = 0;

protected:
  // Counts one character; returning c rather than end-of-file tells the stream the write
  // succeeded.
  int_type overflow(int_type c) override
  {
    ++count;
    return c;
  }
  std::streamsize xsputn(const char *, std::streamsize n) override
  {
    count += static_cast<size_t>(n);
    return n;
  }
};

void WriteRequest(benchmark::State &state)
{
  struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  // Properties live in the soap context and are built once, outside the timed loop.
  for (int64_t i = 0; i < state.range(0); ++i)
  {
    ns2__PropertyType *p = soap_new_ns2__PropertyType(soap, 1);
    p->name = "p" + std::to_string(i);
    p->__item = "value " + std::to_string(i);
    request.property.push_back(p);
  }
  __ns1__enrollPersonalCertificate wrapper;
  wrapper.request = &request;
  for (auto _ : state)
  {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    soap->os = &out;
    soap->encodingStyle = nullptr;
    // The serialize pass has to run before the put calls, in every iteration.
    soap_serialize___ns1__enrollPersonalCertificate(soap, &wrapper);
    if (soap_begin_send(soap) || soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
        soap_put___ns1__enrollPersonalCertificate(soap, &wrapper, "-ns1:enrollPersonalCertificate", "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
      state.SkipWithError("the request was not written");
    benchmark::DoNotOptimize(buffer.count);
    soap->os = nullptr;
  }
  // The request's properties are freed only here, after all iterations.
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteRequest)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
