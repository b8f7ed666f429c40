// The extension module `cartree._cartree_dist`: what growth on a cluster
// needs from inside the library. The main module links the shared library,
// which exports only what a host uses; this one links the library's internal
// static archive into itself (none of its symbols exported again), so it can
// implement and drive internal interfaces such as the Collective the growth
// exchanges through. The two modules share no C++ object: they meet in
// Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cartree/status.h"
#include "comm_collective.h"
#include "exchange_script.h"
#include "rank_growth.h"
#include "statcore/thread_collective.h"

namespace py = pybind11;

namespace {

// Bounds of the self-tests' plans: enough to show a fault, not a load test.
constexpr int kMostRanks = 64;
// This bounds the threads of one rank, so thread_exchange_self_test can reach 64 * 64 = 4096
// script threads in one process.
constexpr int kMostThreads = 64;

// Both self-tests build their script here before they release the lock, so a bad argument ends in
// a ValueError with no exchange begun. rounds = 0 is accepted: the threads then exchange nothing,
// and each ends with code 0 and digest 0.
cartree_py::ExchangeScript Plan(int threads, int rounds, std::uint64_t seed) {
  if (threads < 1 || threads > kMostThreads) {
    throw py::value_error("threads lies in [1, " + std::to_string(kMostThreads) + "]");
  }
  if (rounds < 0) throw py::value_error("rounds is at least 0");
  cartree_py::ExchangeScript script;
  script.threads = threads;
  script.rounds = rounds;
  script.seed = seed;
  return script;
}

// Payloads are arbitrary bytes. Left to itself, pybind11 turns a std::string into a str by
// decoding UTF-8, which fails on a payload such as the single byte 0xff.
py::list AsBytesList(const std::vector<std::string>& payloads) {
  py::list out;
  for (const std::string& p : payloads) out.append(py::bytes(p));
  return out;
}

// The codes of the single threads are left out: Python sees the first failing one and a list of
// digests, which as Python ints keep all 64 bits.
py::tuple AsTuple(const cartree_py::ScriptResult& result) {
  return py::make_tuple(result.code, py::cast(result.digests));
}

}  // namespace

PYBIND11_MODULE(_cartree_dist, m) {
  using cartree_py::CommCollective;
  m.doc() = "The library's exchanges between the workers of one growth, over a Python comm.";
  m.attr("EXCHANGE_FAILED") = static_cast<int>(VxTree_800::kCachingFailed);
  m.attr("INVALID_ARGUMENT") = static_cast<int>(VxTree_800::kInvalidArgument);

  // Python owns the instance, so its destructor runs when the last reference goes, with the lock
  // held as it requires. That reference must not go while a thread is still inside an operation.
  py::class_<CommCollective>(m, "CommCollective",
                             "The library's collective over a comm object of one rank "
                             "(cartree.dask._comm.Rank, or one with the same methods).")
      .def(py::init<py::object, double>(), py::arg("comm"), py::arg("stop_poll") = 0.02)
      .def_property_readonly("rank", &CommCollective::Rank)
      .def_property_readonly("size", &CommCollective::Size)
      .def_property_readonly("stopped", &CommCollective::Stopped,
                             "True once an operation failed or the comm says it was stopped.")
      .def_property_readonly("failed", &CommCollective::Failed,
                             "True once an operation failed (the comm raised or answered wrongly).")
      .def_property_readonly("error", &CommCollective::Error,
                             "The first exception an operation met, or None.")
      .def_property_readonly("reason", &CommCollective::Reason,
                             "'Type: message' of that exception, or ''.")
      .def("raise_error", &CommCollective::RaiseError,
           "Raises the first exception again, with its traceback; nothing if there was none.")
      // The operations as the growth calls them, one at a time, with the
      // lock released: the codes, not exceptions.
      .def(
          "all_gather",
          [](CommCollective& c, const std::string& tag, const std::string& payload) {
            // Tag and payload were copied into C++ strings before the lambda began, and the reply
            // goes into C++ strings too, so this code touches no Python object while the lock is
            // free.
            std::vector<std::string> received;
            int code;
            {
              // The operation takes the lock itself for its Python call. The inner scope ends, and
              // the lock is held again, before AsBytesList makes Python objects.
              py::gil_scoped_release release;
              code = c.AllGather(tag, payload, received);
            }
            return py::make_tuple(code, AsBytesList(received));
          },
          py::arg("tag"), py::arg("payload"), "(code, payloads by rank)")
      .def(
          "all_to_all",
          [](CommCollective& c, const std::string& tag, const std::vector<std::string>& payloads) {
            // payloads[d] is meant for rank d, so the list has one entry per rank, this rank's own
            // included.
            std::vector<std::string> received;
            int code;
            {
              py::gil_scoped_release release;
              code = c.AllToAll(tag, payloads, received);
            }
            return py::make_tuple(code, AsBytesList(received));
          },
          py::arg("tag"), py::arg("payloads"), "(code, payloads by source rank)")
      .def(
          "send",
          [](CommCollective& c, const std::string& tag, int dest, const std::string& payload) {
            // No inner scope is needed: the result is an int, which pybind11 converts after the
            // lambda has returned and the lock is held again.
            py::gil_scoped_release release;
            return c.Send(tag, dest, payload);
          },
          py::arg("tag"), py::arg("dest"), py::arg("payload"), "code")
      .def(
          "receive",
          [](CommCollective& c, const std::string& tag, int source) {
            std::string received;
            int code;
            {
              py::gil_scoped_release release;
              code = c.Receive(tag, source, received);
            }
            return py::make_tuple(code, py::bytes(received));
          },
          py::arg("tag"), py::arg("source"), "(code, payload)");

  // Bound without a call guard, so GrowRank is entered with the lock held and can read its Python
  // arguments; the release that the text promises has to happen inside it.
  m.def("grow_rank", &cartree_py::GrowRank, py::arg("collective"), py::arg("spec"),
        py::arg("columns"), py::arg("target"), py::arg("freq_weight"), py::arg("case_weight"),
        py::arg("id_runs"), py::arg("total"), py::arg("tree") = 0,
        "Grows this rank's share of one tree of every rank's rows through the collective, "
        "with the interpreter lock released: spec, columns, target and weights as the local "
        "growth takes them (coded with the codes of the whole data), id_runs a (first row "
        "among this rank's kept rows, its global id) pair per partition, total the rows kept "
        "on every rank. Returns what the local growth returns, the model as its pickled "
        "state; every rank grows the same tree.");

  m.def(
      "exchange_self_test",
      [](CommCollective& collective, int threads, int rounds, std::uint64_t seed) {
        const cartree_py::ExchangeScript script = Plan(threads, rounds, seed);
        cartree_py::ScriptResult result;
        {
          // The script's threads need the lock for their calls into the comm while this thread
          // waits to join them: holding it here would leave both sides waiting for each other.
          py::gil_scoped_release release;
          result = cartree_py::RunExchangeScript(collective, script);
        }
        return AsTuple(result);
      },
      py::arg("collective"), py::arg("threads") = 3, py::arg("rounds") = 4, py::arg("seed") = 0,
      "Runs a fixed script of exchanges through the collective on `threads` threads of its "
      "own, with the interpreter lock released; every rank runs it at once. Returns (code, "
      "digests): 0 or the first failing thread's code, and each thread's digest of what it "
      "received.");

  m.def(
      "thread_exchange_self_test",
      [](int size, int threads, int rounds, std::uint64_t seed) {
        // Checked before the results vector is made, as the cast to std::size_t would turn a
        // negative size into a huge one.
        if (size < 1 || size > kMostRanks) {
          throw py::value_error("size lies in [1, " + std::to_string(kMostRanks) + "]");
        }
        const cartree_py::ExchangeScript script = Plan(threads, rounds, seed);
        // Sized once before the ranks start; each rank then writes only the slot of its own
        // number, so they need no lock between them.
        std::vector<cartree_py::ScriptResult> results(static_cast<std::size_t>(size));
        {
          py::gil_scoped_release release;
          // Declared after release, so the group is destroyed before the lock is taken again.
          statcom_800::ThreadCollectiveGroup group(size, std::chrono::minutes(1));
          group.Run([&](statcom_800::Collective& c) {
            auto& result = results[static_cast<std::size_t>(c.Rank())];
            result = cartree_py::RunExchangeScript(c, script);
            // Run receives the code as well, but its own result is not used here: what Python sees
            // comes from results.
            return result.code;
          });
        }
        py::list out;
        for (const auto& result : results) out.append(AsTuple(result));
        return out;
      },
      py::arg("size"), py::arg("threads") = 3, py::arg("rounds") = 4, py::arg("seed") = 0,
      "The same script on `size` ranks in this process over the library's own collective of "
      "threads: a list of (code, digests) by rank.");
}
