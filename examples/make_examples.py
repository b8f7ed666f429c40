#!/usr/bin/env python3
"""Writes the two sample data sets of the cartree command, the same on every run.

waveform.csv: Breiman's waveform recognition problem. Each record is one of
three classes; its 21 values are a random mix of two of three triangular base
waves plus unit Gaussian noise. waveform_test.csv: 400 more records drawn the
same way, a test sample for trees grown on waveform.csv.

loans.csv: a small mixed data set with text labels: continuous, ordinal and
nominal predictors, missing values (empty fields and "NA"), and a three-class
text target.

Usage: python3 examples/make_examples.py [OUTPUT_DIR]   (default: examples/)
"""
import math
import os
import sys


class Generator:
    """A small linear congruential generator, so that the files do not
    depend on the random module of one Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return ((self.state >> 11) + 0.5) / float(1 << 53)

    def normal(self):
        # Box-Muller; the second value is dropped to keep the sequence simple.
        u1, u2 = self.uniform(), self.uniform()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)

    def pick(self, items):
        return items[min(int(self.uniform() * len(items)), len(items) - 1)]


def waveform(path, rows=600, seed=1984):
    def h1(i):
        return max(6 - abs(i - 11), 0)

    bases = [[h1(i) for i in range(1, 22)],
             [h1(i - 4) for i in range(1, 22)],
             [h1(i + 4) for i in range(1, 22)]]
    mixes = {1: (0, 1), 2: (0, 2), 3: (1, 2)}
    rng = Generator(seed)
    with open(path, "w", newline="") as out:
        out.write(",".join(["class"] + ["x%d" % i for i in range(1, 22)]) + "\n")
        for _ in range(rows):
            cls = 1 + min(int(rng.uniform() * 3), 2)
            a, b = mixes[cls]
            u = rng.uniform()
            values = [u * bases[a][i] + (1 - u) * bases[b][i] + rng.normal() for i in range(21)]
            out.write(",".join([str(cls)] + ["%.2f" % v for v in values]) + "\n")


def loans(path, rows=400):
    rng = Generator(2026)
    employment = ["salaried", "self-employed", "unemployed", "retired"]
    regions = ["north", "south", "east", "west"]
    with open(path, "w", newline="") as out:
        out.write("id,age,income,employment,region,owns_home,dependents,risk\n")
        for n in range(1, rows + 1):
            age = int(20 + rng.uniform() * 55)
            job = rng.pick(employment if age < 65 else ["retired", "retired", "self-employed"])
            income = {"salaried": 42, "self-employed": 50, "unemployed": 9, "retired": 24}[job]
            income = max(3.0, income * (0.6 + 0.8 * rng.uniform()) + age * 0.2)
            region = rng.pick(regions)
            home = "yes" if rng.uniform() < 0.25 + age / 150.0 else "no"
            dependents = min(int(rng.uniform() * 5), 4)
            # The ground truth: income against dependents, with region and
            # employment shifting it; then some noise.
            score = income / 10.0 - dependents * 0.8 + (1.0 if home == "yes" else 0.0)
            score += {"north": 0.0, "south": -0.7, "east": 0.3, "west": -0.2}[region]
            score -= 1.5 if job == "unemployed" else 0.0
            score += rng.normal() * 0.6
            risk = "low" if score > 3.2 else ("medium" if score > 1.6 else "high")
            fields = [str(n), str(age), "%.1f" % income, job, region, home, str(dependents), risk]
            # Missing values: empty fields and "NA", in predictors only.
            if rng.uniform() < 0.08:
                fields[2] = "NA"
            if rng.uniform() < 0.06:
                fields[3] = ""
            if rng.uniform() < 0.05:
                fields[4] = "NA"
            if rng.uniform() < 0.03:
                fields[1] = ""
            out.write(",".join(fields) + "\n")


def main():
    here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(here, exist_ok=True)
    waveform(os.path.join(here, "waveform.csv"))
    # Another draw of the same waves, to test trees grown on the first.
    waveform(os.path.join(here, "waveform_test.csv"), rows=400, seed=1985)
    loans(os.path.join(here, "loans.csv"))


if __name__ == "__main__":
    main()
