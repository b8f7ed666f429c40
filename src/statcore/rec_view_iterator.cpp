/*
 * Turns each cached observation into one flat row of doubles: target, predictors, then whichever
 * weight columns were asked for. Next only moves the source and forgets the last answer; the row
 * is built when Current is first asked, through Fill. Fill may itself advance the source past
 * observations the sampler gives nothing from, so the source can stand further on after Current
 * than Next left it.
 */
#include "statcore/rec_view_iterator.h"

#include "statcore/cv_sampler.h"
#include "statcore/node_data_view_iterator.h"
#include "storage/observation.h"

namespace statcom_800 {

RecViewIterator::RecViewIterator(dqg_800::NodeDataViewIterator* source, int n,
                                 bool hasFrequencyWeight, bool hasCaseWeight, CVSampler* sampler,
                                 int part)
    : fpSource(source),
      fPosition(-1),
      fpSampler(sampler),
      fPart(part),
      fHasFrequencyWeight(hasFrequencyWeight),
      fHasCaseWeight(hasCaseWeight),
      fPredictorCount(n > 0 ? n : 0),
      fAnswered(false),
      fpAnswer(nullptr) {
  // Three predictors with both weights give 3 + 1 + 1 + 1 = 6 columns.
  const std::int32_t size =
      fPredictorCount + 1 + (hasFrequencyWeight ? 1 : 0) + (hasCaseWeight ? 1 : 0);
  fRecord.Resize(size);
  for (std::int32_t i = 0; i < size; ++i) fRecord.fpData[i] = 0.0;
}

RecViewIterator::~RecViewIterator() {
  fRecord.Release();
}

int RecViewIterator::Next() {
  fAnswered = false;
  return fpSource->Next();
}

int RecViewIterator::Status() {
  return fpSource->Status();
}

VxTree_800::TRecord<double>* RecViewIterator::Current() {
  if (!fAnswered) {
    fpAnswer = Fill();
    fAnswered = true;
  }
  return fpAnswer;
}

VxTree_800::TRecord<double>* RecViewIterator::Fill() {
  double count = 0.0;
  bool overridden = false;
  const dqg_800::Observation* observation = nullptr;
  for (;;) {
    // The position moves only here, so it matches the view's order only if Current is asked after
    // each Next.
    ++fPosition;
    observation = fpSource->Status() != 0 ? nullptr : fpSource->Current();
    if (observation == nullptr) return nullptr;
    if (fpSampler == nullptr) break;
    const double weight = observation->GetFrequencyWeight();
    count = fpSampler->Assign(weight, fPosition, fPart);
    if (count >= 1.0) {
      // An observation of weight 5 with 3 units in this part is written with frequency 3; if all 5
      // fall here, its own weight stands.
      overridden = count != weight;
      break;
    }
    if (fpSource->Next() != 0) return nullptr;
  }

  double* values = fRecord.fpData;
  values[0] = observation->GetTarget();
  // The view keeps the variables in core-settings order; a view with fewer
  // leaves the remaining columns at 0.
  const std::int32_t held = observation->GetPredictorCount();
  for (std::int32_t j = 0; j < fPredictorCount && j < held; ++j) {
    values[j + 1] = observation->GetPredictor(j);
  }
  std::int32_t column = fPredictorCount + 1;
  if (fHasFrequencyWeight) {
    values[column] = overridden ? count : observation->GetFrequencyWeight();
    ++column;
  }
  if (fHasCaseWeight) values[column] = observation->GetCaseWeight();
  // The same buffer is handed out each time, so the next Fill overwrites a record the caller still
  // holds.
  return &fRecord;
}

}  // namespace statcom_800
