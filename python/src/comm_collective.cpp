#include "comm_collective.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "cartree/status.h"

namespace cartree_py {

namespace {

// From this size on a payload is copied between Python's bytes and the
// library's string with the lock released, so that a large message does not
// hold up the interpreter's other threads for the copy.
constexpr std::size_t kCopyUnlocked = std::size_t(1) << 20;

// The longest pause between two questions to the comm's stopped().
constexpr double kLongestStopPoll = 3600.0;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With the lock held: raises type(message) as a Python exception.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// With the lock held: a new bytes object holding s. The copy is the one
// the interface leaves: the comm may keep the payload after the call (Dask
// ships it from its event loop), so it cannot be a view of the caller's
// string.
py::object NewBytes(const std::string& s) {
  py::object out = py::reinterpret_steal<py::object>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(s.size())));
  if (!out) throw py::error_already_set();
  char* target = PyBytes_AS_STRING(out.ptr());
  if (s.size() >= kCopyUnlocked) {
    // No one else holds the new object yet.
    py::gil_scoped_release release;
    std::memcpy(target, s.data(), s.size());
  } else if (!s.empty()) {
    std::memcpy(target, s.data(), s.size());
  }
  return out;
}

std::string TypeName(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

// With the lock held: the bytes of one payload the comm handed back.
void ReadPayload(py::handle item, const char* operation, std::string& out) {
  if (PyBytes_Check(item.ptr())) {
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr()));
    out.resize(size);
    if (size == 0) return;
    const char* source = PyBytes_AS_STRING(item.ptr());
    if (size >= kCopyUnlocked) {
      // bytes cannot change, and this reference keeps them alive.
      py::object keep = py::reinterpret_borrow<py::object>(item);
      py::gil_scoped_release release;
      std::memcpy(&out[0], source, size);
    } else {
      std::memcpy(&out[0], source, size);
    }
    return;
  }
  if (PyObject_CheckBuffer(item.ptr())) {
    Py_buffer view;
    if (PyObject_GetBuffer(item.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    try {
      out.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    } catch (...) {
      PyBuffer_Release(&view);
      throw;
    }
    PyBuffer_Release(&view);
    return;
  }
  Raise(PyExc_TypeError, std::string("the comm's ") + operation + " gave an object of type " +
                             TypeName(item) + ", not bytes or a buffer");
}

// With the lock held: one payload per rank.
void ReadPayloads(py::handle reply, int size, const char* operation,
                  std::vector<std::string>& out) {
  py::object items = py::reinterpret_steal<py::object>(
      PySequence_Fast(reply.ptr(), "the comm's reply is not a sequence of payloads"));
  if (!items) throw py::error_already_set();
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
  if (count != size) {
    Raise(PyExc_ValueError, std::string("the comm's ") + operation + " gave " +
                                std::to_string(count) + " payloads for " + std::to_string(size) +
                                " ranks");
  }
  out.assign(static_cast<std::size_t>(size), std::string());
  for (Py_ssize_t i = 0; i < count; ++i) {
    // The fast sequence holds its items.
    ReadPayload(PySequence_Fast_GET_ITEM(items.ptr(), i), operation,
                out[static_cast<std::size_t>(i)]);
  }
}

// "Type: message" of an exception value.
std::string Describe(const py::object& type, const py::object& value) {
  std::string name = "exception";
  try {
    if (type) name = py::str(type.attr("__name__")).cast<std::string>();
    const std::string text = value ? py::str(value).cast<std::string>() : std::string();
    return text.empty() ? name : name + ": " + text;
  } catch (py::error_already_set&) {
    return name;
  }
}

}  // namespace

CommCollective::CommCollective(py::object comm, double stopPoll)
    : fComm(std::move(comm)), fNextPollNs(0) {
  auto method = [this](const char* name, bool required) -> py::object {
    if (!py::hasattr(fComm, name)) {
      if (!required) return py::none();
      Raise(PyExc_TypeError, "the comm (a " + TypeName(fComm) + ") has no method " + name);
    }
    py::object found = fComm.attr(name);
    if (!PyCallable_Check(found.ptr())) {
      Raise(PyExc_TypeError, "the comm's " + std::string(name) + " is not callable");
    }
    return found;
  };
  fAllGather = method("all_gather", true);
  fAllToAll = method("all_to_all", true);
  fSend = method("send", true);
  fReceive = method("receive", true);
  fStoppedQuery = method("stopped", true);
  fAbort = method("abort", false);
  fRank = fComm.attr("rank").cast<int>();
  fSize = fComm.attr("size").cast<int>();
  if (fSize < 1 || fRank < 0 || fRank >= fSize) {
    Raise(PyExc_ValueError, "the comm is rank " + std::to_string(fRank) + " of " +
                                std::to_string(fSize) + ": a rank lies in [0, size)");
  }
  if (!(stopPoll >= 0.0)) Raise(PyExc_ValueError, "stop_poll is a number of seconds, at least 0");
  fStopPollNs =
      static_cast<std::int64_t>(std::llround(std::fmin(stopPoll, kLongestStopPoll) * 1e9));
}

CommCollective::~CommCollective() = default;

template <typename Call>
int CommCollective::Guarded(const char* operation, Call&& call) {
  if (fFailed.load() || fStopped.load()) return VxTree_800::kCachingFailed;
  py::gil_scoped_acquire gil;
  if (fFailed.load() || fStopped.load()) return VxTree_800::kCachingFailed;
  try {
    call();
    return VxTree_800::kSuccess;
  } catch (py::error_already_set& error) {
    return FailWithCurrent(error);
  } catch (py::builtin_exception& error) {  // a failed cast: raised as its Python type
    error.set_error();
    py::error_already_set raised;
    return FailWithCurrent(raised);
  } catch (const std::exception& error) {
    return FailWithMessage(PyExc_RuntimeError, std::string(operation) + ": " + error.what());
  } catch (...) {
    return FailWithMessage(PyExc_RuntimeError, std::string(operation) + " failed");
  }
}

int CommCollective::FailWithMessage(PyObject* type, const std::string& message) const {
  PyErr_SetString(type, message.c_str());
  py::error_already_set raised;
  return FailWithCurrent(raised);
}

int CommCollective::FailWithCurrent(py::error_already_set& error) const {
  if (!fErrorType) {
    fErrorType = error.type();
    fErrorValue = error.value();
    fErrorTrace = error.trace();
    fReason = Describe(fErrorType, fErrorValue);
  }
  if (!fFailed.exchange(true) && !fAbort.is_none()) {
    // The peers wait for this rank's part of the exchanges, and so may its
    // other threads inside the comm: stop them all, unless the comm already
    // is (it raised because it was stopped).
    try {
      const py::object stopped = fStoppedQuery();
      const int already = PyObject_IsTrue(stopped.ptr());
      if (already < 0) throw py::error_already_set();
      if (already == 0) fAbort(fReason);
    } catch (py::error_already_set&) {
      // The first failure is the one to report.
    } catch (const std::exception&) {
    }
  }
  return VxTree_800::kCachingFailed;
}

int CommCollective::AllGather(const std::string& tag, const std::string& bytes,
                              std::vector<std::string>& fromEach) {
  fromEach.clear();
  std::vector<std::string> received;
  const int code = Guarded("all_gather", [&] {
    const py::object reply = fAllGather(NewBytes(tag), NewBytes(bytes));
    ReadPayloads(reply, fSize, "all_gather", received);
  });
  if (code == VxTree_800::kSuccess) fromEach.swap(received);
  return code;
}

int CommCollective::AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
                             std::vector<std::string>& fromEach) {
  fromEach.clear();
  if (toEach.size() != static_cast<std::size_t>(fSize)) return VxTree_800::kInvalidArgument;
  std::vector<std::string> received;
  const int code = Guarded("all_to_all", [&] {
    py::list payloads(toEach.size());
    for (std::size_t d = 0; d < toEach.size(); ++d) payloads[d] = NewBytes(toEach[d]);
    const py::object reply = fAllToAll(NewBytes(tag), payloads);
    ReadPayloads(reply, fSize, "all_to_all", received);
  });
  if (code == VxTree_800::kSuccess) fromEach.swap(received);
  return code;
}

int CommCollective::Send(const std::string& tag, int destination, const std::string& bytes) {
  if (destination < 0 || destination >= fSize) return VxTree_800::kInvalidArgument;
  return Guarded("send", [&] { fSend(NewBytes(tag), destination, NewBytes(bytes)); });
}

int CommCollective::Receive(const std::string& tag, int source, std::string& bytes) {
  bytes.clear();
  if (source < 0 || source >= fSize) return VxTree_800::kInvalidArgument;
  std::string received;
  const int code = Guarded("receive", [&] {
    const py::object reply = fReceive(NewBytes(tag), source);
    ReadPayload(reply, "receive", received);
  });
  if (code == VxTree_800::kSuccess) bytes.swap(received);
  return code;
}

bool CommCollective::Stopped() const {
  if (fFailed.load() || fStopped.load()) return true;
  // One thread asks per pause; the others take the answer as it stands.
  const std::int64_t now = NowNs();
  std::int64_t next = fNextPollNs.load();
  if (now < next) return false;
  if (!fNextPollNs.compare_exchange_strong(next, now + fStopPollNs)) {
    return fFailed.load() || fStopped.load();
  }
  py::gil_scoped_acquire gil;
  if (fFailed.load() || fStopped.load()) return true;
  try {
    const py::object answer = fStoppedQuery();
    const int stopped = PyObject_IsTrue(answer.ptr());
    if (stopped < 0) throw py::error_already_set();
    if (stopped != 0) fStopped.store(true);
  } catch (py::error_already_set& error) {
    FailWithCurrent(error);
  }
  return fFailed.load() || fStopped.load();
}

py::object CommCollective::Error() const {
  if (!fErrorValue) return py::none();
  return fErrorValue;
}

void CommCollective::RaiseError() const {
  if (!fErrorType) return;
  // A fresh raise each time, so that it may be raised more than once.
  PyErr_Restore(fErrorType.inc_ref().ptr(), fErrorValue.inc_ref().ptr(),
                fErrorTrace.inc_ref().ptr());
  throw py::error_already_set();
}

}  // namespace cartree_py
