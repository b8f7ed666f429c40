#!/bin/bash
# Times `cartree grow` with the default thread count and with one thread
# against R's rpart on one generated file: 10 continuous and 2 nominal
# predictors, 3 classes, 5% of every predictor missing; depth 5, minimum
# parent and child cases 100 and 50, 5 surrogates, priors from the data,
# 4 competitors, no cross-validation, no complexity stop. rpart's figure is
# its fit alone (parsing excluded); cartree's is the whole command, parsing
# of the CSV file included, so the ratio errs against cartree. Each figure
# is the better of two runs. Needs a release build and, for the peer,
# Debian's r-cran-rpart; without R it says so and times cartree alone.
#   bench/growth_peer.sh [RECORDS] [CARTREE]
set -euo pipefail
records=${1:-1000000}
cartree=${2:-build/release/bin/cartree}
dir=$(mktemp -d /tmp/cartree_growth_peer_XXXXXX)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$records" "$dir/data.csv" <<'PY'
import random, sys
n, path = int(sys.argv[1]), sys.argv[2]
random.seed(7)
with open(path, "w") as f:
    f.write(",".join(["y"] + ["x%d" % i for i in range(1, 13)]) + "\n")
    for _ in range(n):
        x = [random.random() for _ in range(10)]
        z = x[0] + 0.7 * x[1] - 0.5 * x[2] + random.gauss(0, 0.15)
        c = 0 if z < 0.4 else (1 if z < 0.9 else 2)
        a = 2 * c + (random.random() < 0.5) if random.random() < 0.67 else int(random.random() * 6)
        fields = ["%.6f" % v for v in x] + [str(a), str(int(random.random() * 6))]
        fields = ["" if random.random() < 0.05 else v for v in fields]
        f.write("c%d," % c + ",".join(fields) + "\n")
PY
best_of_two() {
  /usr/bin/python3 -c 'import subprocess, sys, time
best = None
for _ in range(2):
    t = time.time()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    best = min(best or 1e30, time.time() - t)
print("%.2f" % best)' "$@"
}
grow=("$cartree" grow "$dir/data.csv" --target y --nominal x11,x12 --priors data --max-depth 5
  --min-parent 100 --min-child 50 --surrogates 5 --temp-dir "$dir" -q)
echo "records: $records, cores: $(nproc)"
all=$(best_of_two "${grow[@]}")
one=$(best_of_two "${grow[@]}" --threads 1)
echo "cartree grow (parsing included): default threads ${all}s, one thread ${one}s"
if ! command -v Rscript > /dev/null || ! Rscript -e 'library(rpart)' > /dev/null 2>&1; then
  echo "R with rpart is not installed (Debian: r-cran-rpart): no peer figure"
  exit 0
fi
peer=$(Rscript - "$dir/data.csv" <<'R'
library(rpart)
d <- read.csv(commandArgs(TRUE)[1], na.strings = "")
d$y <- factor(d$y)
d$x11 <- factor(d$x11)
d$x12 <- factor(d$x12)
control <- rpart.control(xval = 0, cp = -1, minsplit = 100, minbucket = 50, maxdepth = 5,
                         maxcompete = 4, maxsurrogate = 5)
fit <- function() system.time(rpart(y ~ ., data = d, method = "class", control = control))
best <- min(fit()[["elapsed"]], fit()[["elapsed"]])
cat(sprintf("%.2f\n", best))
R
)
echo "rpart fit (parsing excluded): ${peer}s"
/usr/bin/python3 -c 'import sys
a, o, p = map(float, sys.argv[1:])
print("cartree / rpart: default threads %.2f, one thread %.2f" % (a / p, o / p))' "$all" "$one" "$peer"
