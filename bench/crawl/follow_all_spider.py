# The smallest spider a user would write to walk a whole site: every anchor and image of every
# page is followed, with scrapy's own duplicate filter. Run by crawl_bench with runspider.
import scrapy


class FollowAll(scrapy.Spider):
    name = "follow_all"

    def __init__(self, start=None, **kwargs):
        super().__init__(**kwargs)
        self.start_urls = [start]
        self.allowed_domains = ["127.0.0.1"]

    def parse(self, response):
        if not isinstance(response, scrapy.http.TextResponse):
            return
        for href in response.css("a::attr(href), img::attr(src)").getall():
            yield response.follow(href, callback=self.parse)
