# The two commands of the README:
#   make run    install what is missing, build, start the tool
#   make test   install what is missing, build, run every test
BUILD    ?= build
JOBS     ?= $(shell nproc)
PACKAGES := g++ make cmake qt6-base-dev libgl-dev libgtest-dev fonts-wqy-microhei \
            clang libclang-rt-14-dev
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: run test build deps bench picture clean

run: build
	./$(BUILD)/quintarelm-upgrade

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

bench: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD)/bench/quintarelm-bench

picture: build
	QT_QPA_PLATFORM=offscreen ./tools/render-window.sh $(BUILD)

clean:
	rm -rf $(BUILD)
