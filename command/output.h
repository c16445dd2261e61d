// The command's output: a table for a person, CSV and JSON for programs.
// Every number is written so that it reads back as the same double.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "api/bubble.h"
#include "command/options.h"

namespace bubble::command {

// The shortest text that reads back as the same double ("0.1", "1e-16",
// "-0", "inf", "nan").
std::string exact_text(double value);

// chi0 at the run's points and frequencies, one row per route, point and
// frequency (and interaction, with responses):
// table: the parameters in '#' lines, then aligned columns;
// csv: route,qx,qy,m,re,im,nu on the imaginary axis, route,qx,qy,w,re,im on
//      the real axis, then interaction,spin_re,spin_im,charge_re,charge_im
//      with responses; qx, qy are grid indices, or units of pi for momenta
//      off the grid;
// json: {"program", "version", "parameters", "nu" or "w", "results": [{"route",
//      "qx", "qy", "re", "im", "responses": [{"interaction", "spin_re", ...}]}]}.
// A channel's response at a point where the paramagnet is unstable in it
// (Result::unstable) is undefined and written as the text unstable in its
// place: both columns of the channel in the table and the CSV, each element
// of the channel's arrays in JSON (the string "unstable").  Every other
// response is a finite number.
void write_result(const Invocation& invocation, const Result& result, std::ostream& out);

// A model's bubble, one row per route, point, frequency and slot:
// csv: route,q1,q2,q3,m,a,b,c,d,re,im,nu on the imaginary axis (the orbitals
//      0-based, empty for the charge bubble), route,q1,q2,q3,w,a,b,c,d,re,im
//      on the real axis; q1, q2, q3 the mesh indices of q = (q1/L1, q2/L2, q3/L3);
// json: {"program", "version", "parameters", "nu" or "w", "results": [{"route",
//      "q": [q1, q2, q3], "re": [...], "im": [...]}]}, re and im per
//      frequency, each a list of the n^4 quadruples with --orbitals all;
// table: the parameters in '#' lines, then aligned columns.
void write_model_result(const Invocation& invocation, const ModelResult& result, std::ostream& out);
// Bytes that writing the result takes beside the result itself: every
// format is written as it is made (JSON too, no document is built), from a
// block of text and the strings of a row.  The CSV's rows are formed on the
// run's threads (Request::threads, ModelRequest::threads, as the library
// resolves them), in chunks of some 256 KiB, two per thread in flight at
// most, and written in order, the same bytes for every thread count; it
// counts those chunks, the threads' stacks, and the text of each frequency
// (and interaction, or pair of orbitals) made once.
std::size_t model_output_bytes(const Invocation& invocation, const ModelRequest& request);
std::size_t output_bytes(const Invocation& invocation, const Problem& problem);

// The convergence study: temperature,lattice,nf,route,max_error.
void write_study(const Invocation& invocation, const std::vector<StudyRow>& rows, std::ostream& out);

// The dlr route's study: temperature,lattice,accuracy,rank,cutoff,max_error.
void write_accuracy_study(const Invocation& invocation, const std::vector<AccuracyRow>& rows, std::ostream& out);

// The leading instability: one row at the run's temperature, and with an
// interaction one row per crossing, highest first (critical_temperature where
// the paramagnet is unstable below it, reentrant_temperature where it is
// stable again below), or one saying that the range holds none, then the
// rows at_low and at_high at the ends of the range.
void write_instability(const Invocation& invocation, const Instability& instability, std::ostream& out);

// A model's leading static modes (--instability with --kanamori or --vertex):
// each channel's largest eigenvalue, its Q and mode, at the temperature and
// at every crossing of lambda = 1 with --temperature-range.
void write_model_instability(const Invocation& invocation, const ModelInstability& instability, std::ostream& out);

// A model's gap equation (--pairing): each eigenvalue, its residual and its
// gap's symmetry with the weight of every irreducible representation.
void write_pairing(const Invocation& invocation, const Pairing& pairing, std::ostream& out);

// The instability's lines for standard error: where U_c is none (chi0 = 0),
// and where a crossing may lie beyond an end of the range.
std::vector<std::string> instability_notes(const Instability& instability);

// One line per route, interaction and channel in which the paramagnet is
// unstable at a computed point (one entry of Result::unstable), for standard
// error: how many points, the first and its chi0(q, 0).
std::vector<std::string> instability_warnings(const Result& result);

}  // namespace bubble::command
