# The two commands of the README:
#   make run    install what the tool needs, build the tool alone, start it
#   make test   install what the tests need too, build everything, run every test
# Each has a build folder of its own, so that neither changes how the other
# builds (CMake keeps the options of a folder's last configure).
BUILD    ?= build
TEST_BUILD ?= $(BUILD)-test
JOBS     ?= $(shell nproc)
# What the tool needs, and what only the tests add (GoogleTest, clang for
# the sanitizer and fuzz steps, and fuser for the benchmark to compare with).
RUN_PACKAGES  := g++ make cmake qt6-base-dev libgl-dev fonts-wqy-microhei
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev clang libclang-rt-14-dev psmisc
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# Every test build: the tests and the benchmark, warnings as errors.
TEST_FLAGS := -DQUINTARELM_BUILD_TESTS=ON -DQUINTARELM_WERROR=ON

.PHONY: run tool test test-plain test-late-start test-asan test-tsan fuzz build deps deps-run bench picture format clean

run: tool
	./$(BUILD)/quintarelm-upgrade

tool: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTARELM_BUILD_TESTS=OFF \
	      -DQUINTARELM_WERROR=OFF
	cmake --build $(BUILD) -j $(JOBS) --target quintarelm-upgrade

# make test: the suite, the suite with the reader threads starting late, the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the channel tests under ThreadSanitizer, and a
# short run of each fuzz target. Each step also runs on its own.
CTEST    := QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300
SAN_ENV  := ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
FUZZ_TIME    ?= 20
FUZZ_TARGETS := reply files pages

test:
	$(MAKE) --no-print-directory test-plain
	$(MAKE) --no-print-directory test-late-start
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory fuzz

test-plain: build
	cd $(TEST_BUILD) && $(CTEST)

# The suite again with every reader thread starting 100 ms late: a test that
# only passes when one thread wins a race fails here.
test-late-start: build
	cd $(TEST_BUILD) && QUINTARELM_TEST_READER_START_DELAY_MS=100 $(CTEST)

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) \
	      -DQUINTARELM_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && $(SAN_ENV) $(CTEST)

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) \
	      -DQUINTARELM_SANITIZE=thread -DQUINTARELM_BUILD_GUI=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS) --target serial_tests
	cd $(BUILD)-tsan && $(SAN_ENV) $(CTEST)

# libFuzzer needs clang. Each target starts from its committed corpus and the
# inputs that once found a fault; new inputs collect in $(BUILD)-fuzz/corpus.
# A fault stops the run: keep its input in tests/fuzz/regressions/<target>/,
# which the suite replays.
fuzz: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) \
	      -DCMAKE_CXX_COMPILER=clang++ -DQUINTARELM_SANITIZE=fuzzer-no-link,address,undefined
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t $(BUILD)-fuzz/crashes/$$t; \
	  kept=$$(test -d tests/fuzz/regressions/$$t && echo tests/fuzz/regressions/$$t); \
	  log=$(BUILD)-fuzz/fuzz_$$t.log; \
	  if ! QT_QPA_PLATFORM=offscreen $(SAN_ENV) ./$(BUILD)-fuzz/tests/fuzz/fuzz_$$t \
	       -max_total_time=$(FUZZ_TIME) -artifact_prefix=$(BUILD)-fuzz/crashes/$$t/ \
	       $(BUILD)-fuzz/corpus/$$t tests/fuzz/corpus/$$t $$kept >$$log 2>&1; then \
	    tail -n 80 $$log; \
	    echo "fuzz_$$t found a fault; keep its input from $(BUILD)-fuzz/crashes/$$t/ in tests/fuzz/regressions/$$t/"; \
	    exit 1; \
	  fi; \
	  echo "fuzz_$$t: $$(grep '^Done' $$log)"; \
	done

build: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)

# Installs whichever of the given packages is missing.
define install-missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
endef

deps-run:
	$(call install-missing,$(RUN_PACKAGES))

deps:
	$(call install-missing,$(TEST_PACKAGES))

# make bench BENCH_ARGS=--short   for a quick, CI-sized run
# (--smoke, every case once with the smallest inputs, runs in the test suite)
bench: build
	QT_QPA_PLATFORM=offscreen ./$(TEST_BUILD)/bench/quintarelm-bench $(BENCH_ARGS)

picture: build
	QT_QPA_PLATFORM=offscreen ./tools/render-window.sh $(TEST_BUILD)

# Formats every C++ source and header git tracks by .clang-format.
format:
	$(call install-missing,clang-format)
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
